/*
 * Joins a writer that can only open a file by name to a reader in this process: with write
 * descriptor 7 the name is /dev/fd/7. The name has to be opened before Close.
 */
#include "output/DriverPipe.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "decode/PlayFormat.h"

namespace Kelbry::Play {

namespace {

void CloseOnExec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

DriverPipe::DriverPipe() {
    int fds[2];
    if (pipe(fds) != 0) {
        throw PlayError(std::string("cannot make a pipe for the render: ") + std::strerror(errno));
    }
    // A child program that inherited the write end would keep Read from ever seeing the end.
    CloseOnExec(fds[0]);
    CloseOnExec(fds[1]);
    readFd = fds[0];
    writeFd = fds[1];
    devicePath = "/dev/fd/" + std::to_string(writeFd);
}

DriverPipe::~DriverPipe() {
    Close();
    close(readFd);
}

std::ptrdiff_t DriverPipe::Read(unsigned char* out, std::size_t bytes) {
    while (true) {
        const ssize_t n = read(readFd, out, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A failed read ends the stream too.
        return n <= 0 ? End : std::ptrdiff_t(n);
    }
}

void DriverPipe::Close() {
    if (writeFd >= 0) {
        close(writeFd);
        writeFd = -1;
    }
}

} // namespace Kelbry::Play
