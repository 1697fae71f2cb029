// Sets environment variables for a scope and puts the previous values back afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Kelbry::Player::Test {

// Not thread-safe, like the environment itself: create and destroy on the test's main thread,
// with no SDL device opening meanwhile. Nested scopes restore correctly when destroyed in reverse.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::string& value);

private:
    struct Saved {
        std::string name;
        std::optional<std::string> previous;
    };
    std::vector<Saved> saved; // in the order set; restored in reverse
};

} // namespace Kelbry::Player::Test
