/*
 * Points the standard error descriptor at /dev/null for the object's lifetime, then puts back the
 * duplicate taken beforehand.
 */
#include "terminal/StderrHold.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace Kelbry::Play {

StderrHold::StderrHold() : savedStderr(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedStderr >= 0 && null >= 0) {
        // Text buffered before the hold must still reach the real target.
        std::fflush(stderr);
        dup2(null, STDERR_FILENO);
    } else if (savedStderr >= 0) {
        close(savedStderr);
        savedStderr = -1;
    }
    if (null >= 0) {
        close(null);
    }
}

StderrHold::~StderrHold() {
    if (savedStderr >= 0) {
        std::fflush(stderr);
        dup2(savedStderr, STDERR_FILENO);
        close(savedStderr);
    }
}

} // namespace Kelbry::Play
