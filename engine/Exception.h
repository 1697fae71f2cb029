// Included by hosts: the engine's exception bases and the error-info tags they carry.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include "EngineApi.h"

namespace Kelbry {

struct TagDescription;
struct TagCallStack;

using ErrorDescription = boost::error_info<TagDescription, std::string>;
using ErrorCallStack = boost::error_info<TagCallStack, std::string>;

// Root of every engine exception. what() is std::exception's; the useful text travels as
// error-info records, which boost::diagnostic_information lists.
class KELBRY_ENGINE_API Exception : public virtual std::exception, public virtual boost::exception {
public:
    ~Exception() noexcept override;
};

// The current call stack, one frame a line.
KELBRY_ENGINE_API std::string GetCallStack();

// Attaches the current call stack to `error` and returns the same exception.
template <class E> const E& AddStack(const E& error) {
    error << ErrorCallStack(GetCallStack());
    return error;
}

namespace Proc {
class KELBRY_ENGINE_API ProcException : public virtual Exception {
public:
    ~ProcException() noexcept override;
};
} // namespace Proc

namespace Player {
class KELBRY_ENGINE_API PlayerException : public virtual Proc::ProcException {
public:
    struct TagMethodName;
    using MethodName = boost::error_info<TagMethodName, std::string>;
    ~PlayerException() noexcept override;
};
} // namespace Player

} // namespace Kelbry
