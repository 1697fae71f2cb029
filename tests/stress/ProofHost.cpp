/*
 * Plays a known stream through a device and then judges, byte by byte, what a capture of it heard.
 * The constructor hooks the listener, so a notice from the renderer sets `ended`, which WaitForEnd
 * waits on, and Release lets go of the device. FindStreamRun skips leading silence, places the
 * first sound in the stream and follows it; FindStreamRunWithPauses takes its start from there and
 * walks the capture again, stepping over silent gaps.
 */
#include "ProofHost.h"

#include <algorithm>
#include <sstream>

using namespace std::chrono_literals;

namespace KelbryTest {

ProofHost::ProofHost(Format format, std::uint64_t frames, std::vector<unsigned> chunkFrames,
                     boost::intrusive_ptr<Kelbry::Player::IAudioOutputDevice> existing)
    : provider(format, frames, std::move(chunkFrames)), frames(frames),
      device(existing ? existing : Kelbry::Player::CreateAudioOutputDevice()) {
    renderer = device->GetRenderer();
    control = device->GetControl();
    // A provider with nothing for a moment looks like the end to the renderer, which then tells
    // the listener; the real end is a notice that comes once everything was served. The notice
    // comes from the renderer, alive while it calls: its own pointer, not the host's reference,
    // which Release may be dropping on another thread meanwhile.
    listener.SetHook([this, caller = renderer.get()](int) {
        // `this->frames` is the member: plain `frames` would name the constructor's parameter,
        // which the lambda does not capture.
        if (!ended && provider.FramesServed() == this->frames) {
            // Stored before the flag, so a thread that sees `ended` set also reads the position
            // that belongs to it.
            positionAtEnd = caller->GetCurrentPosition();
            ended = true;
        }
    });
}

ProofHost::~ProofHost() {
    Release();
}

bool ProofHost::WaitForEnd(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        // A notice that lands between the test of `ended` and the count read here is not waited
        // for as new; the 100 ms slice makes the loop look at the flag again.
        listener.WaitForCalls(listener.Calls() + 1, 100ms);
    }
    return ended;
}

// May run twice, by hand and again from the destructor: resetting an empty pointer does nothing.
void ProofHost::Release() {
    control.reset();
    renderer.reset();
    device.reset();
}

std::vector<unsigned> VariedChunkFrames(std::uint32_t rate, unsigned rotation) {
    const unsigned half = rate / 2;
    std::vector<unsigned> sizes{1, 3 * half, 7, 333,      half,     2, half / 3 + 1,
                                1, 4096,     3, half + 1, half - 1, 5};
    // With 13 sizes, rotation 3 starts at 333, and so does 16.
    std::rotate(sizes.begin(), sizes.begin() + rotation % sizes.size(), sizes.end());
    return sizes;
}

StreamRun FindStreamRun(const std::vector<unsigned char>& capture, unsigned char silence,
                        std::uint64_t streamBytes, std::uint64_t searchFrom) {
    StreamRun run;
    std::ostringstream error;
    std::size_t start = 0;
    while (start < capture.size() && capture[start] == silence) {
        ++start;
    }
    if (start == capture.size()) {
        run.error = "the capture is all silence";
        return run;
    }
    // The stream byte that the first sound matches, checked over a window long enough to tell
    // positions of the stream apart.
    const std::size_t window = std::min<std::size_t>(4096, capture.size() - start);
    bool found = false;
    // The whole window must be stream bytes, so sound that falls silent within it finds no place.
    // The first match wins.
    for (std::uint64_t first = searchFrom; first + window <= streamBytes && !found; ++first) {
        std::size_t k = 0;
        while (k < window && capture[start + k] == StreamByte(first + k)) {
            ++k;
        }
        if (k == window) {
            run.firstByte = first;
            found = true;
        }
    }
    if (!found) {
        error << "capture byte " << start << " begins no stretch of the stream";
        run.error = error.str();
        return run;
    }
    std::size_t p = start;
    while (p < capture.size() && run.firstByte + run.byteCount < streamBytes &&
           capture[p] == StreamByte(run.firstByte + run.byteCount)) {
        ++p;
        ++run.byteCount;
    }
    for (; p < capture.size(); ++p) {
        if (capture[p] != silence) {
            error << "after " << run.byteCount << " stream bytes from byte " << run.firstByte
                  << ", capture byte " << p << " is " << unsigned(capture[p])
                  << " where the stream continues with "
                  << unsigned(StreamByte(run.firstByte + run.byteCount));
            // The run's start and length stay filled in beside the error; FindStreamRunWithPauses
            // builds on them.
            run.error = error.str();
            return run;
        }
    }
    return run;
}

PausedRun FindStreamRunWithPauses(const std::vector<unsigned char>& capture,
                                  std::uint64_t streamBytes, std::uint64_t searchFrom) {
    PausedRun found;
    found.run = FindStreamRun(capture, 0, streamBytes, searchFrom);
    if (found.run.byteCount == 0) {
        return found; // no stream in the capture
    }
    // Sound after a pause is an error to FindStreamRun but not here; the walk below judges afresh.
    found.run.error.clear();
    std::size_t p = 0;
    // Needs no bounds check: a run was found, so some byte is not zero.
    while (capture[p] == 0) {
        ++p;
    }
    std::uint64_t next = found.run.firstByte;
    while (p < capture.size() && next < streamBytes) {
        if (capture[p] == StreamByte(next)) {
            ++p;
            ++next;
            continue;
        }
        if (capture[p] != 0) {
            break;
        }
        std::size_t resume = p;
        while (resume < capture.size() && capture[resume] == 0) {
            ++resume;
        }
        // Leaves no error: a stream cut short shows only in `byteCount`.
        if (resume == capture.size()) {
            break; // the capture ends before the stream does
        }
        ++found.pauses;
        // `next` stays put: silence at stream byte 5000 must be followed by byte 5000, or the loop
        // breaks on the sound.
        p = resume;
    }
    found.run.byteCount = next - found.run.firstByte;
    for (; p < capture.size(); ++p) {
        if (capture[p] != 0) {
            std::ostringstream error;
            error << "after " << found.run.byteCount << " stream bytes from byte "
                  << found.run.firstByte << ", capture byte " << p << " is " << unsigned(capture[p])
                  << " where the stream continues with " << unsigned(StreamByte(next));
            found.run.error = error.str();
            break;
        }
    }
    return found;
}

} // namespace KelbryTest
