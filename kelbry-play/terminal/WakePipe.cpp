/*
 * Wakes a polling loop through a non-blocking pipe; the bytes carry no meaning beyond their
 * arrival.
 */
#include "terminal/WakePipe.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

WakePipe::WakePipe() {
    // pipe and fcntl rather than pipe2, which macOS lacks.
    if (pipe(fds) != 0) {
        throw PlayError(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    for (const int fd : fds) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

WakePipe::~WakePipe() {
    close(fds[0]);
    close(fds[1]);
}

void WakePipe::Notify() const noexcept {
    const char byte = 1;
    (void)!write(fds[1], &byte, 1);
}

void WakePipe::Drain() const noexcept {
    char bytes[64];
    // Ends when the empty pipe makes read return -1, which relies on O_NONBLOCK; a blocking
    // descriptor would stall the main loop here.
    while (read(fds[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace Kelbry::Play
