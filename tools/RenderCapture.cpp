/*
 * Moves rendered audio from a pipe to RenderTrim on a thread of its own, cutting the byte stream
 * into whole frames. The thread ends when the pipe's last write end closes, so the device must be
 * closed before DeviceClosed or the destructor joins it.
 */
#include "RenderCapture.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Kelbry::Play {

namespace {

constexpr std::size_t ReadBytes = 1 << 16;

// A child program that inherited the write end would hold the pipe open, and the reading thread
// would never see its end.
void CloseOnExec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

int MakePipe(int& writeFd) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw PlayError(std::string("cannot make a pipe for the render: ") + std::strerror(errno));
    }
    CloseOnExec(fds[0]);
    CloseOnExec(fds[1]);
    writeFd = fds[1];
    return fds[0];
}

} // namespace

RenderCapture::RenderCapture(RenderTrim& trim, unsigned bytesPerFrame,
                             std::function<void()> onError)
    : trim(trim), bytesPerFrame(bytesPerFrame), onError(std::move(onError)) {
    readFd = MakePipe(writeFd);
    devicePath = "/dev/fd/" + std::to_string(writeFd);
    // Started last, because Run uses readFd at once.
    thread = std::thread(&RenderCapture::Run, this);
}

RenderCapture::~RenderCapture() {
    DeviceClosed();
    close(readFd);
}

void RenderCapture::DeviceClosed() {
    // Our own write end has to close before the join, or read would never return 0. Both steps are
    // guarded, so the destructor can repeat the call.
    if (writeFd >= 0) {
        close(writeFd);
        writeFd = -1;
    }
    if (thread.joinable()) {
        thread.join();
    }
}

std::string RenderCapture::Error() const {
    std::lock_guard<std::mutex> lock(mutex);
    return error;
}

void RenderCapture::Run() noexcept {
    // The extra frame leaves room for a split frame's bytes in front of a full read.
    std::vector<unsigned char> buffer(ReadBytes + bytesPerFrame);
    std::size_t have = 0; // bytes of a frame that a read split
    bool failed = false;
    auto lastCheckpoint = std::chrono::steady_clock::now();
    while (true) {
        const ssize_t n = read(readFd, buffer.data() + have, ReadBytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // every writer has closed the pipe
        }
        if (failed) {
            continue;
        }
        have += std::size_t(n);
        // With 8-byte frames, 65540 bytes give 65536 to pass on and 4 to keep for the next read.
        const std::size_t whole = have / bytesPerFrame * bytesPerFrame;
        try {
            trim.Take(buffer.data(), whole / bytesPerFrame);
            const auto now = std::chrono::steady_clock::now();
            if (now - lastCheckpoint >= CheckpointPeriod) {
                trim.Checkpoint();
                lastCheckpoint = now;
            }
        } catch (const std::exception& e) {
            failed = true;
            {
                // The text is stored before onError runs, so whoever it wakes finds it in Error().
                std::lock_guard<std::mutex> lock(mutex);
                error = e.what();
            }
            if (onError) {
                onError();
            }
        }
        std::memmove(buffer.data(), buffer.data() + whole, have - whole);
        have -= whole;
    }
}

} // namespace Kelbry::Play
