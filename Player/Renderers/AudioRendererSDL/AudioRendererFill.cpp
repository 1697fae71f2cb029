// Moving decoded audio into the ring half by half, stamping each half, and the play clock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AudioRendererSDL.h"
#include "DeferredRelease.h"
#include "FormatText.h"
#include "SampleTime.h"

namespace Kelbry::Player {
namespace {

// A provider that keeps handing out chunks without playable data (no samples, no plane, another
// format) would hold a fill, its half locked and dataMutex held, for ever. After this many in one
// fill the provider counts as dry until the next fill.
constexpr int MaxDatalessChunksPerFill = 64;

// The renderer whose provider the calling thread is inside, if any: calls that would free or
// refill the half being filled are refused from there.
thread_local const AudioRendererSDL* providerCaller = nullptr;

class ProviderCallScope {
public:
    explicit ProviderCallScope(const AudioRendererSDL* renderer) : previous(providerCaller) {
        providerCaller = renderer;
    }
    ~ProviderCallScope() { providerCaller = previous; }
    ProviderCallScope(const ProviderCallScope&) = delete;
    ProviderCallScope& operator=(const ProviderCallScope&) = delete;

private:
    const AudioRendererSDL* previous;
};

// One locked half of the ring. Whatever ends the fill, an exception included, the unwritten rest
// becomes silence, the half is unlocked for the device, and no fill counts as under way.
class LockedHalf {
public:
    LockedHalf(ISoundBuffer* buffer, unsigned char* data, unsigned length, unsigned char silence,
               std::atomic<AudioRendererSDL::Buffers>* fillingHalf)
        : buffer(buffer), data(data), length(length), silence(silence), fillingHalf(fillingHalf) {}
    ~LockedHalf() {
        std::memset(data + written, silence, length - written);
        buffer->Unlock(data, length);
        // Release, not a full fence: right after a half's worth of copying a full fence would
        // wait for every one of those stores to drain. The clock reads it with acquire.
        fillingHalf->store(AudioRendererSDL::NoHalf, std::memory_order_release);
    }
    LockedHalf(const LockedHalf&) = delete;
    LockedHalf& operator=(const LockedHalf&) = delete;

    unsigned Free() const { return length - written; }
    void Write(const unsigned char* bytes, unsigned count) {
        std::memcpy(data + written, bytes, count);
        written += count;
    }

private:
    ISoundBuffer* buffer;
    unsigned char* data;
    unsigned length;
    unsigned written = 0;
    unsigned char silence;
    std::atomic<AudioRendererSDL::Buffers>* fillingHalf;
};

} // namespace

bool AudioRendererSDL::InsideProviderCall() const {
    return providerCaller == this;
}

boost::intrusive_ptr<Proc::IDataAudio> AudioRendererSDL::ReadAudioFromProvider() {
    DeferredRelease scope(this);
    PlayerMutexLock data(&dataMutex, 0);
    return ReadChunk();
}

boost::intrusive_ptr<Proc::IDataAudio> AudioRendererSDL::ReadChunk() {
    IAudioDataProvider* provider = dataProvider;
    if (!provider) {
        return nullptr;
    }
    boost::intrusive_ptr<Proc::IDataAudio> chunk;
    {
        ProviderCallScope scope(this);
        chunk = provider->ReadAudio();
    }
    if (chunk && CountsTowardsDuration(*chunk)) {
        const unsigned count = chunk->GetSampleCount();
        const double duration = SampleToTimeF(count, chunk->GetSampleRate());
        // A chunk without a rate has no duration; it must not make the stream's infinite.
        if (std::isfinite(duration)) {
            decodedDuration += duration;
        }
    }
    return chunk;
}

bool AudioRendererSDL::CountsTowardsDuration(const Proc::IDataAudio& chunk) const {
    // Before the stream's buffer exists the chunk read is its first, which sets the format.
    return !soundBuffer || format.Matches(chunk.GetFormat());
}

void AudioRendererSDL::NoteSkippedChunk(const Proc::AudioDataFormat& chunkFormat) {
    ++skippedChunks;
    if (skipRun) {
        return;
    }
    skipRun = true;
    std::string why = "skipped a chunk in " + DescribeFormat(chunkFormat) + ": the stream plays " +
                      DescribeFormat(format.sampleFormat, format.bitsPerSample, format.channels,
                                     format.sampleRate);
    if (skipNotices.size() < MaxSkipNotices) {
        skipNotices.push_back(why);
    }
    Fail(std::move(why));
}

std::int64_t AudioRendererSDL::NextByteTime() {
    std::int64_t time = NoTime;
    if (!dataProvider || !TruncateToTime(decodedDuration + 0.5, &time)) {
        return NoTime;
    }
    const std::int32_t unwritten = leftoverBytes - leftoverOffset;
    if (unwritten > 0) {
        time -= BytesToTime(std::uint64_t(unwritten), format.bytesPerSecond);
    }
    if (currentChunk && CountsTowardsDuration(*currentChunk)) {
        const unsigned count = currentChunk->GetSampleCount();
        const std::int64_t held = SampleToTime(count, currentChunk->GetSampleRate());
        if (held != NoTime) {
            time -= held;
        }
    }
    return time;
}

bool AudioRendererSDL::FillSoundBuffer(Buffers half) {
    DeferredRelease scope(this);
    PlayerMutexLock data(&dataMutex, 0);
    if (!soundBuffer) {
        return false;
    }
    const std::uint64_t generation = resetGeneration;
    const std::int64_t startTime = NextByteTime();
    const unsigned offset = half == FirstHalf ? 0 : format.halfBytes;
    const unsigned length = HalfBytes(half);

    fillingHalf.store(half, std::memory_order_release);
    void* ring = nullptr;
    unsigned lockedLength = 0;
    bool progress = false;
    std::uint64_t audioBytes = 0;
    if (soundBuffer->Lock(offset, length, &ring, &lockedLength) != 0) {
        fillingHalf = NoHalf;
    } else {
        try {
            if (!CopyIntoHalf(static_cast<unsigned char*>(ring), lockedLength, generation,
                              &progress, &audioBytes)) {
                return false;
            }
        } catch (...) {
            // The half went to the device, padded with silence: count it as filled, so that the
            // halves stay in turn for whoever fills next.
            StampHalf(half, startTime, audioBytes);
            throw;
        }
    }
    StampHalf(half, startTime, audioBytes);
    return progress && startTime != NoTime;
}

bool AudioRendererSDL::CopyIntoHalf(unsigned char* ring, unsigned length, std::uint64_t generation,
                                    bool* progress, std::uint64_t* audioBytes) {
    LockedHalf target(soundBuffer.get(), ring, length, format.silenceByte, &fillingHalf);
    const std::int32_t unwritten = leftoverBytes - leftoverOffset;
    if (unwritten > 0 && leftover) {
        const unsigned n = std::min<unsigned>(unsigned(unwritten), target.Free());
        target.Write(leftoverSamples + leftoverOffset, n);
        leftoverOffset += std::int32_t(n);
        *audioBytes += n;
        *progress = true;
    }
    if (leftoverBytes - leftoverOffset <= 0) {
        // Written out, or dropped by a reset: the chunk goes back to its provider.
        leftover.reset();
        leftoverSamples = nullptr;
    }
    int dataless = 0;
    while (target.Free() != 0) {
        if (!currentChunk) {
            currentChunk = ReadChunk();
            if (generation != resetGeneration) {
                // The provider seeked or the stream was reset from inside ReadAudio: what it
                // returned belongs to the new position, and this half to the old one. Keep the
                // chunk for the fill that follows the reset and leave this half unstamped.
                return false;
            }
        }
        if (!currentChunk) {
            break;
        }
        boost::intrusive_ptr<Proc::IDataAudio> chunk = std::move(currentChunk);
        unsigned char* const* planes = chunk->GetPlanes();
        const unsigned char* samples = planes ? planes[0] : nullptr;
        const Proc::AudioDataFormat chunkFormat = chunk->GetFormat();
        const bool playable = format.Matches(chunkFormat);
        const std::int64_t bytes =
            samples && playable ? StreamFormat::ChunkBytes(chunkFormat, chunk->GetSampleCount())
                                : -1;
        if (!playable) {
            NoteSkippedChunk(chunkFormat);
        }
        if (bytes <= 0) {
            // Nothing to play in it; its duration is already counted, unless its format is
            // another.
            *progress = true;
            if (++dataless >= MaxDatalessChunksPerFill) {
                // The provider counts as dry for this fill, unless real audio came too.
                *progress = *audioBytes != 0;
                break;
            }
            continue;
        }
        leftoverBytes = std::int32_t(bytes);
        unsigned n = unsigned(bytes);
        if (n > target.Free()) {
            n = target.Free();
            // The part that does not fit stays in the chunk, which is kept for the next fill: its
            // reference moves to the leftover, which holds the samples alive for this write too.
            leftoverSamples = samples;
            leftover = std::move(chunk);
        }
        target.Write(samples, n);
        skipRun = false;
        leftoverOffset = std::int32_t(n);
        *audioBytes += n;
        *progress = true;
    }
    return true;
}

void AudioRendererSDL::StampHalf(Buffers half, std::int64_t startTime, std::uint64_t audioBytes) {
    PlayerMutexLock time(&timeMutex, 0);
    const Buffers other = half == FirstHalf ? SecondHalf : FirstHalf;
    const bool followsOther = lastFilledHalf.load(std::memory_order_relaxed) == other;
    lastFilledHalf.store(half, std::memory_order_release);
    NoteHalfFilled(half);
    if (startTime != NoTime) {
        halfStartTime[half] = startTime;
        if (audioBytes == 0 && followsOther) {
            // Silence after the end or in a stall: the device's time goes on past the data, so
            // that a driver that holds more than a half (a long PulseAudio buffer) is still heard
            // out to the last byte. The clock stays capped at the data's end.
            halfStartTime[half] =
                std::max(startTime, halfStartTime[other] +
                                        BytesToTime(HalfBytes(other), format.bytesPerSecond));
        }
        // At the end of the data this is the decoded duration itself, so the clock can reach it.
        halfEndTime[half] = NextByteTime();
    } else {
        halfStartTime[half] += 1000000;
        halfEndTime[half] = halfStartTime[half] + BytesToTime(audioBytes, format.bytesPerSecond);
    }
}

void AudioRendererSDL::CursorTime(unsigned cursor, std::int64_t* at, std::int64_t* end) const {
    const Buffers cursorHalf = cursor < format.halfBytes ? FirstHalf : SecondHalf;
    const unsigned offset = cursorHalf == FirstHalf ? cursor : cursor - format.halfBytes;
    *at = BytesToTime(offset, format.bytesPerSecond) + halfStartTime[cursorHalf];
    *end = halfEndTime[cursorHalf];
}

long long AudioRendererSDL::GetCurPlayTime(bool onlyWhilePlaying) {
    PlayerMutexLock time(&timeMutex, 0);
    if (!soundBuffer) {
        lastPlayTime = 0;
        return 0;
    }
    if (onlyWhilePlaying && !soundBuffer->IsPlaying()) {
        return NoTime;
    }
    unsigned cursor = 0;
    if (soundBuffer->GetCurrentPosition(&cursor) != 0) {
        return 0;
    }
    std::int64_t result = lastPlayTime;
    // While the other half is being filled the cursor's clock gives its last reading.
    const Buffers cursorHalf = cursor < format.halfBytes ? FirstHalf : SecondHalf;
    const Buffers filling = fillingHalf.load(std::memory_order_acquire);
    if (filling == NoHalf || filling == cursorHalf) {
        std::int64_t at = 0;
        std::int64_t end = 0;
        CursorTime(cursor, &at, &end);
        result = std::min(at, end);
    }
    // Between resets the clock never runs backwards: not when the cursor waits at the start of a
    // half still stamped from its previous pass, nor when data resumes after a gap.
    result = std::max({result, lastPlayTime, std::int64_t(0)});
    lastPlayTime = result;
    return result;
}

} // namespace Kelbry::Player
