/*
 * Saves a variable's old state before overwriting it and restores in reverse, so a name set twice
 * ends as it was before the first Set.
 */
#include "ScopedEnvironment.h"

#include <cstdlib>

namespace Kelbry::Player::Test {

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
    const char* previous = std::getenv(name.c_str());
    // Copied before setenv, which may invalidate getenv's pointer.
    saved.push_back(
        {name, previous != nullptr ? std::optional<std::string>(previous) : std::nullopt});
    ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->previous) {
            ::setenv(it->name.c_str(), it->previous->c_str(), 1);
        } else {
            ::unsetenv(it->name.c_str());
        }
    }
}

} // namespace Kelbry::Player::Test
