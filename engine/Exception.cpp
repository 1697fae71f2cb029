// Exception bases and the call-stack text attached to thrown errors.
#include "Exception.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace Kelbry {

Exception::~Exception() noexcept = default;
Proc::ProcException::~ProcException() noexcept = default;
Player::PlayerException::~PlayerException() noexcept = default;

std::string GetCallStack() {
    constexpr int MaxFrames = 64;
    void* frames[MaxFrames];
    const int count = backtrace(frames, MaxFrames);
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count),
                                                          &std::free);
    std::string text;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        text += symbols ? symbols.get()[i] : "?";
        text += '\n';
    }
    return text;
}

} // namespace Kelbry
