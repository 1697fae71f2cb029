#include "output/RenderCapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Kelbry::Play {

namespace {

constexpr std::size_t ReadBytes = 1 << 16;
// A paced capture's pipe holds about this much audio (at least a page, the kernel's smallest):
// little enough of the device's silence ahead of the pace, and room enough that the driver and
// the thread do not take turns at every block while the stream plays (with a page, a fast render
// of 5 minutes of CD audio took 0.76 s instead of 0.29 s).
constexpr std::uint64_t PacedPipeMs = 50;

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

RenderCapture::RenderCapture(RenderTrim& trim, unsigned bytesPerFrame, std::uint64_t bytesPerSecond,
                             std::function<void()> onError, std::function<bool()> paced)
    : trim(trim), bytesPerFrame(bytesPerFrame), bytesPerSecond(bytesPerSecond),
      onError(std::move(onError)), paced(std::move(paced)) {
    readFd = MakePipe(writeFd);
    if (this->paced) {
        // Best effort: the kernel's default pipe only lets more silence ahead of the pace.
        const std::uint64_t bytes = std::max<std::uint64_t>(bytesPerSecond * PacedPipeMs / 1000, 1);
        (void)fcntl(readFd, F_SETPIPE_SZ, int(std::min<std::uint64_t>(bytes, 1 << 20)));
    }
    devicePath = "/dev/fd/" + std::to_string(writeFd);
    thread = std::thread(&RenderCapture::Run, this);
}

RenderCapture::~RenderCapture() {
    DeviceClosed();
    close(readFd);
}

void RenderCapture::DeviceClosed() {
    Unpace();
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

void RenderCapture::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++wakes;
    }
    paceWake.notify_all();
}

void RenderCapture::Unpace() {
    unpaced = true;
    Wake();
}

std::size_t RenderCapture::ReadAllowance() {
    // Taken before `paced` is asked: a Wake after that ends the wait below.
    const std::uint64_t seen = wakes;
    if (!paced || unpaced || failed || !paced()) {
        pacing = false;
        return ReadBytes;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!pacing) {
        pacing = true;
        pacedSince = now;
        pacedBytes = 0;
    }
    const auto elapsedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(now - pacedSince).count();
    const std::uint64_t due =
        bytesPerSecond * std::uint64_t(elapsedUs) / 1000000 / bytesPerFrame * bytesPerFrame;
    if (due > pacedBytes) {
        return std::size_t(std::min<std::uint64_t>(due - pacedBytes, ReadBytes));
    }
    std::unique_lock<std::mutex> lock(mutex);
    paceWake.wait_for(lock, PaceSlice, [&] { return wakes != seen; });
    return 0;
}

void RenderCapture::Run() noexcept {
    std::vector<unsigned char> buffer(ReadBytes + bytesPerFrame);
    std::size_t have = 0; // bytes of a frame that a read split
    auto lastCheckpoint = std::chrono::steady_clock::now();
    while (true) {
        const std::size_t allowance = ReadAllowance();
        if (allowance == 0) {
            continue;
        }
        const ssize_t n = read(readFd, buffer.data() + have, allowance);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // every writer has closed the pipe
        }
        if (pacing) {
            pacedBytes += std::uint64_t(n);
        }
        if (failed) {
            continue;
        }
        have += std::size_t(n);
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
