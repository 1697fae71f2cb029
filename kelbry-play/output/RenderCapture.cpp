#include "output/RenderCapture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Kelbry::Play {

namespace {

// The most the thread reads, and writes into the file, at once: few system calls for the file,
// and a buffer that stays in the cache between the source's write into it and the file's read.
constexpr std::size_t ReadBytes = 1 << 16;
// How often the file is sent on to the disk: its fsync at the end then waits for the last few
// MiB only. For 5 minutes of CD audio the end came 16 ms sooner (the fsync took 16 to 20 ms).
constexpr std::uint64_t WritebackBytes = 4 << 20;

} // namespace

RenderCapture::RenderCapture(RenderSource& source, RenderTrim& trim, unsigned bytesPerFrame,
                             std::uint64_t bytesPerSecond, std::function<void()> onError,
                             std::function<bool()> paced, std::function<void()> startWriteback)
    : source(source), trim(trim), bytesPerFrame(bytesPerFrame), bytesPerSecond(bytesPerSecond),
      onError(std::move(onError)), paced(std::move(paced)),
      startWriteback(std::move(startWriteback)) {
    thread = std::thread(&RenderCapture::Run, this);
}

RenderCapture::~RenderCapture() {
    DeviceClosed();
}

void RenderCapture::DeviceClosed() {
    Unpace();
    source.Close();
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

void RenderCapture::WaitForWake(std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex);
    paceWake.wait_for(lock, PaceSlice, [&] { return wakes != seen; });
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
    WaitForWake(seen);
    return 0;
}

void RenderCapture::Run() noexcept {
    std::vector<unsigned char> buffer(ReadBytes + bytesPerFrame);
    std::size_t have = 0; // bytes of a frame that a read split
    auto lastCheckpoint = std::chrono::steady_clock::now();
    std::uint64_t sinceWriteback = 0; // bytes put into the file since startWriteback
    while (true) {
        const std::uint64_t seen = wakes;
        const std::size_t allowance = ReadAllowance();
        if (allowance == 0) {
            continue;
        }
        const std::ptrdiff_t n = source.Read(buffer.data() + have, allowance);
        if (n == RenderSource::End) {
            return;
        }
        if (n == 0) {
            WaitForWake(seen);
            continue;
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
            sinceWriteback += whole;
            if (startWriteback && sinceWriteback >= WritebackBytes) {
                startWriteback();
                sinceWriteback = 0;
            }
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
