/*
 * Generates a predictable byte stream for renderer tests, records the renderer's callbacks, and
 * checks captured output against the stream. The provider cuts the stream into chunks under a
 * mutex, and the listener counts callbacks under its own mutex and wakes waiting test threads. The
 * two checkers share no state with either: they recompute each expected byte with StreamByte from
 * its position, so a capture alone shows lost, repeated or shifted data.
 */
#include "TestStream.h"

#include <algorithm>
#include <sstream>

namespace KelbryTest {

// For example, index 1 with 2 channels at 44100 gives "s16_2ch_44100". The index must be 0 to 3,
// and the cast keeps the 8-bit channel count from printing as a character.
std::string Format::Name() const {
    static const char* names[] = {"u8", "s16", "s32", "f32"};
    std::ostringstream out;
    out << names[index] << "_" << unsigned(channels) << "ch_" << rate;
    return out.str();
}

// The chunk schedule must not be empty, because ReadAudio takes a remainder by its size.
StreamProvider::StreamProvider(Format format, std::uint64_t totalFrames,
                               std::vector<unsigned> chunkFrames)
    : format(format), totalFrames(totalFrames), chunkFrames(std::move(chunkFrames)) {}

boost::intrusive_ptr<Kelbry::Proc::IDataAudio> StreamProvider::ReadAudio() {
    const int call = calls++;
    std::function<void(int)> callHook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        callHook = hook;
    }
    // The hook runs on a copy with the mutex released, so it can call SeekTo, Hold or AddGap,
    // which lock that same mutex. Their effect already applies to this read.
    if (callHook) {
        callHook(call);
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Tested before the gaps, so reads made while held use up none of a gap's null reads.
    if (held) {
        return nullptr;
    }
    // Chunks are not cut at a gap. With 480-frame chunks, a gap at frame 1000 starts only once the
    // position is 1440. Gaps that are due together run one after another.
    for (auto& gap : gaps) {
        if (gap.second > 0 && nextFrame >= gap.first) {
            --gap.second;
            return nullptr;
        }
    }
    if (nextFrame >= totalFrames) {
        return nullptr;
    }
    // The last chunk is shortened to fit: 1000 frames in chunks of 480 come as 480, 480 and 40.
    // The schedule advances only when a chunk is served, and a seek does not restart it.
    const unsigned frames = unsigned(std::min<std::uint64_t>(
        chunkFrames[nextChunk++ % chunkFrames.size()], totalFrames - nextFrame));
    auto chunk = Kelbry::Proc::DataAudio::Create(format.rate, format.index, format.Bits(),
                                                 format.channels, frames);
    // Bytes depend on the absolute stream position, not on the chunk, so a seek to a frame
    // reproduces that frame's bytes.
    const std::uint64_t first = nextFrame * format.FrameBytes();
    for (std::size_t i = 0; i < chunk->Size(); ++i) {
        chunk->Data()[i] = StreamByte(first + i);
    }
    nextFrame += frames;
    return chunk;
}

void StreamProvider::AddGap(std::uint64_t atFrame, int nullReads) {
    std::lock_guard<std::mutex> lock(mutex);
    gaps.emplace_back(atFrame, nullReads);
}

void StreamProvider::SetHook(std::function<void(int)> newHook) {
    std::lock_guard<std::mutex> lock(mutex);
    hook = std::move(newHook);
}

void StreamProvider::SeekTo(std::uint64_t frame) {
    std::lock_guard<std::mutex> lock(mutex);
    nextFrame = frame;
}

void StreamProvider::Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex);
    held = hold;
}

// This is the stream position, not a running total: SeekTo moves it too.
std::uint64_t StreamProvider::FramesServed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return nextFrame;
}

void RecordingListener::OnRenderDone() {
    std::function<void(int)> callHook;
    int call;
    {
        std::lock_guard<std::mutex> lock(mutex);
        call = calls;
        callHook = hook;
    }
    // Called unlocked, so the hook can use this listener's methods. The call is counted only
    // afterwards, so whoever WaitForCalls releases knows that the hook has returned.
    if (callHook) {
        callHook(call);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
    }
    changed.notify_all();
}

void RecordingListener::SetHook(std::function<void(int)> newHook) {
    std::lock_guard<std::mutex> lock(mutex);
    hook = std::move(newHook);
}

int RecordingListener::Calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

bool RecordingListener::WaitForCalls(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers calls that came before the wait began, as well as spurious
    // wakeups.
    return changed.wait_for(lock, timeout, [&] { return calls >= count; });
}

void RecordingListener::OnDeviceLost(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++events.lost;
        events.deviceOrder += 'L';
        events.lossReason = reason;
        events.lostAt = std::chrono::steady_clock::now();
    }
    changed.notify_all();
}

void RecordingListener::OnDeviceRecovered(const std::string& device) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++events.recovered;
        events.deviceOrder += 'R';
        events.recoveredDevice = device;
    }
    changed.notify_all();
}

void RecordingListener::OnDrained() {
    std::function<void()> callHook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        callHook = drainedHook;
    }
    if (callHook) {
        callHook();
    }
    {
        // The time is taken after the hook returns, so drainedAt includes however long the hook
        // took.
        std::lock_guard<std::mutex> lock(mutex);
        ++events.drained;
        events.drainedAt = std::chrono::steady_clock::now();
    }
    changed.notify_all();
}

void RecordingListener::OnChunksSkipped(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++events.skipped;
        events.skipReason = reason;
    }
    changed.notify_all();
}

void RecordingListener::SetDrainedHook(std::function<void()> newHook) {
    std::lock_guard<std::mutex> lock(mutex);
    drainedHook = std::move(newHook);
}

RecordingListener::Events RecordingListener::Seen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
}

bool RecordingListener::WaitForEvents(const std::function<bool(const Events&)>& done,
                                      std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate runs with the mutex held, so it must judge by its argument and not call this
    // listener's locking methods, such as Seen.
    return changed.wait_for(lock, timeout, [&] { return done(events); });
}

std::string CheckStream(const std::vector<unsigned char>& capture, unsigned char silence,
                        unsigned frameBytes, std::uint64_t firstByte, std::uint64_t byteCount) {
    std::ostringstream error;
    std::uint64_t expected = firstByte;
    const std::uint64_t end = firstByte + byteCount;
    std::size_t origin = 0;
    bool started = false;
    for (std::size_t p = 0; p < capture.size(); ++p) {
        const unsigned char b = capture[p];
        if (b == silence) {
            continue;
        }
        // Must come before the comparison below, since a surplus byte could equal the stream's
        // next one.
        if (expected == end) {
            error << "data after the end of the stream at capture byte " << p;
            return error.str();
        }
        if (!started) {
            origin = p;
            started = true;
        }
        if (b != StreamByte(expected)) {
            error << "capture byte " << p << " is " << unsigned(b) << ", stream byte " << expected
                  << " is " << unsigned(StreamByte(expected));
            return error.str();
        }
        // The grid starts at the first stream byte found, wherever it lies. With 4-byte frames and
        // that byte at offset 10, stream byte 4 may be at 14 or 18 but not 15: silence may be
        // inserted only in whole frames.
        if ((p - origin) % frameBytes != (expected - firstByte) % frameBytes) {
            error << "stream byte " << expected << " off the frame grid at capture byte " << p;
            return error.str();
        }
        ++expected;
    }
    // Catches a capture that ends early. With a byteCount of 0, pure silence passes.
    if (expected != end) {
        error << "capture holds " << (expected - firstByte) << " of " << byteCount
              << " stream bytes";
        return error.str();
    }
    return {};
}

SeekCapture CheckSeekedStream(const std::vector<unsigned char>& capture, unsigned char silence,
                              unsigned frameBytes, std::uint64_t seekByte, std::uint64_t endByte,
                              std::uint64_t mark) {
    SeekCapture result;
    std::ostringstream error;
    // Find where the new data begins: the first byte that does not continue the old stream.
    std::uint64_t expected = 0;
    std::size_t p = 0;
    for (; p < capture.size(); ++p) {
        if (capture[p] == silence) {
            continue;
        }
        if (capture[p] != StreamByte(expected)) {
            break;
        }
        // Late old bytes are only counted, not treated as an error, so the caller decides how many
        // are acceptable.
        if (p >= mark) {
            ++result.oldBytesAfterMark;
        }
        ++expected;
    }
    result.oldBytes = expected;
    // If everything matched the old stream, this is empty, and CheckStream reports the new bytes
    // as missing. The frame grid starts afresh here, and capture offsets in its errors count from
    // this point.
    const std::vector<unsigned char> rest(capture.begin() + std::ptrdiff_t(p), capture.end());
    // The old bytes may happen to continue into the new stream's first bytes only if the seek
    // target lies exactly there; otherwise the rest must be the new stream, whole.
    result.error = CheckStream(rest, silence, frameBytes, seekByte, endByte - seekByte);
    if (!result.error.empty()) {
        error << "after " << expected << " old bytes: " << result.error;
        result.error = error.str();
    }
    return result;
}

} // namespace KelbryTest
