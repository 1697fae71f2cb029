// The SDL 2.0 sound buffer: the ring, its operations, its block records and its audio callback.
#include "SoundBufferSDL20.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <SDL.h>

#include "../../../engine/PlayerEvent.h"
#include "DeviceLockSDL20.h"
#include "FormatText.h"
#include "SampleFormats.h"
#include "VolumeScaling.h"

namespace Kelbry::Player {
namespace {

// The SDL format of each sample-format index, in the order of SampleFormatTable.
constexpr SDL_AudioFormat SdlFormats[SampleFormatCount] = {
    AUDIO_U8,
    AUDIO_S16LSB,
    AUDIO_S32LSB,
    AUDIO_F32LSB,
};

constexpr bool SdlFormatsMatchTable() {
    for (int index = 0; index < SampleFormatCount; ++index) {
        if (static_cast<int>(SDL_AUDIO_BITSIZE(SdlFormats[index])) !=
            SampleFormatTable[index].bitsPerSample) {
            return false;
        }
    }
    return true;
}
static_assert(SdlFormatsMatchTable(), "SDL formats and the sample-format table disagree");

// The renderer's classic block of 1024 frames, kept wherever it lasts at least
// DefaultBlockDuration and at most 1/DefaultBlockDivisor s.
constexpr unsigned DefaultBlockFrames = 1024;
constexpr unsigned DefaultBlockDivisor = 8;
// A block of a chosen duration lasts at most 1/ChosenBlockDivisor s; SDL counts frames in 16 bits.
constexpr unsigned ChosenBlockDivisor = 4;
constexpr unsigned MaxBlockFrames = 32768;

// The largest power of two not above `limit`, at least 1.
unsigned PowerOfTwoAtMost(double limit) {
    unsigned frames = 1;
    while (frames < MaxBlockFrames && frames * 2.0 <= limit) {
        frames *= 2;
    }
    return frames;
}

// The power of two nearest `frames`, at least 1; halfway up counts as the larger one.
unsigned NearestPowerOfTwo(double frames) {
    const unsigned below = PowerOfTwoAtMost(frames);
    return below < MaxBlockFrames && frames >= below * 1.5 ? below * 2 : below;
}

std::int64_t SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool HasKnownFormat(const SoundBufferDesc& desc) {
    return desc.format != nullptr && FindSampleFormat(desc.format->sampleFormat) != nullptr;
}

SDL_AudioFormat SdlFormatOf(const SoundBufferDesc& desc) {
    return HasKnownFormat(desc) ? SdlFormats[desc.format->sampleFormat] : 0;
}

unsigned char SilenceOf(const SoundBufferDesc& desc) {
    return HasKnownFormat(desc) ? FindSampleFormat(desc.format->sampleFormat)->silenceByte : 0;
}

} // namespace

unsigned SoundBufferSDL20::BlockFramesFor(std::uint32_t sampleRate, std::int64_t duration) {
    const double rate = sampleRate;
    if (duration > 0) {
        const unsigned frames = NearestPowerOfTwo(rate * static_cast<double>(duration) / 1e6);
        return std::min(frames, PowerOfTwoAtMost(rate / ChosenBlockDivisor));
    }
    const unsigned parts =
        PowerOfTwoAtMost(std::min<double>(DefaultBlockFrames, sampleRate / DefaultBlockDivisor));
    const unsigned byTime = NearestPowerOfTwo(rate * DefaultBlockDuration / 1e6);
    return std::max(parts, byTime);
}

std::int64_t SoundBufferSDL20::DriverQueueFor(const char* driver, const char* pulseLatencyMs,
                                              std::int64_t blockDuration) {
    if (driver != nullptr &&
        (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0)) {
        return 0;
    }
    if (driver != nullptr && std::strcmp(driver, "pulseaudio") == 0 && pulseLatencyMs != nullptr) {
        char* end = nullptr;
        const long milliseconds = std::strtol(pulseLatencyMs, &end, 10);
        if (end != pulseLatencyMs && *end == '\0' && milliseconds > 0 && milliseconds < 1000000) {
            return std::max<std::int64_t>(std::int64_t(milliseconds) * 1000, blockDuration);
        }
    }
    return blockDuration;
}

bool SoundBufferSDL20::IsPlayableFormat(const SoundFormatDesc& format) {
    return RefusedFormat(format).empty();
}

std::string SoundBufferSDL20::RefusedFormat(const SoundFormatDesc& format) {
    std::string bound;
    if (FindSampleFormat(format.sampleFormat) == nullptr) {
        bound =
            OutsideBounds("the sample-format index", format.sampleFormat, 0, SampleFormatCount - 1);
    } else if (format.sampleRate == 0 || format.sampleRate > static_cast<std::uint32_t>(INT_MAX)) {
        // SDL takes the rate as an int: larger rates would wrap to negative ones.
        bound = OutsideBounds("the sample rate", format.sampleRate, 1, INT_MAX);
    } else if (format.channels < MinChannels || format.channels > MaxChannels) {
        bound = OutsideBounds("the channel count", format.channels, MinChannels, MaxChannels);
    } else {
        return "";
    }
    return "sound buffer format refused: " +
           DescribeFormat(format.sampleFormat, format.bitsPerSample, format.channels,
                          format.sampleRate) +
           ": " + bound;
}

SoundBufferSDL20::SoundBufferSDL20(const SoundBufferDesc* desc) : SoundBufferSDL20(desc, 0) {}

SoundBufferSDL20::SoundBufferSDL20(const SoundBufferDesc* desc, std::int64_t blockDuration)
    : SoundBufferSDL20(desc, blockDuration, "") {}

SoundBufferSDL20::SoundBufferSDL20(const SoundBufferDesc* desc, std::int64_t blockDuration,
                                   const std::string& deviceName)
    : SoundBufferSDL20(desc, blockDuration, deviceName, false) {}

SoundBufferSDL20::SoundBufferSDL20(const SoundBufferDesc* desc, std::int64_t blockDuration,
                                   HostOutputTag)
    : SoundBufferSDL20(desc, blockDuration, "", true) {}

SoundBufferSDL20::SoundBufferSDL20(const SoundBufferDesc* desc, std::int64_t blockDuration,
                                   const std::string& deviceName, bool hostOutput)
    : sdlFormat(SdlFormatOf(*desc)),
      sampleFormat(HasKnownFormat(*desc) ? desc->format->sampleFormat : -1),
      silence(SilenceOf(*desc)),
      blockFrames(desc->format != nullptr && desc->format->sampleRate != 0
                      ? BlockFramesFor(desc->format->sampleRate, blockDuration)
                      : 1),
      bufferBytes(desc->bufferBytes),
      sampleRate(desc->format != nullptr ? desc->format->sampleRate : 0), hostOutput(hostOutput),
      driverQueue(
          hostOutput ? 0
                     : DriverQueueFor(
                           SDL_GetCurrentAudioDriver(), std::getenv("PULSE_LATENCY_MSEC"),
                           sampleRate == 0 ? 0 : std::int64_t(blockFrames) * 1000000 / sampleRate)),
      opensAtPlay(driverQueue != 0), buffer(bufferBytes, silence),
      // PulseAudio gives a stream's sink a latency of about a quarter of the stream's buffer or
      // less (a quarter at one block, a tenth under a 500 ms buffer on a null sink), and the sink
      // asks for bytes in pieces of that latency: a block later than that on the schedule, or
      // that much later than the block before it, may come after the server ran dry.
      schedule(blockFrames, sampleRate, driverQueue / 4), deviceName(deviceName) {
    // CreateSoundBuffer refuses these; a buffer built directly from one stays closed.
    if (desc->format == nullptr) {
        openFailure = "sound buffer refused: no format record";
        return;
    }
    openFailure = RefusedFormat(*desc->format);
    if (!openFailure.empty()) {
        return;
    }
    requested.freq = static_cast<int>(desc->format->sampleRate);
    requested.format = sdlFormat;
    requested.channels = static_cast<Uint8>(desc->format->channels);
    requested.samples = static_cast<Uint16>(blockFrames);
    if (hostOutput) {
        opens = true;
        return;
    }
    std::lock_guard<std::mutex> guard(deviceMutex);
    OpenedDevice* opened = OpenDevice(deviceName, OpenWaitBound, &openFailure);
    opens = opened != nullptr;
    if (opened == nullptr) {
        return;
    }
    if (!opensAtPlay) {
        TakeUp(opened, deviceName);
        return;
    }
    // The proof is let go at once, its close left to go on alone: it has never run, and what
    // little silence SDL hands its driver meanwhile is not the stream's.
    awaitingPlay.store(true);
    CloseDevice(opened, std::chrono::milliseconds(0));
}

int SoundBufferSDL20::AddRef() const {
    return refCount.AddRefImpl();
}

int SoundBufferSDL20::GetRefCount() const {
    return refCount.GetRefCountImpl();
}

int SoundBufferSDL20::Release() const {
    const int count = refCount.ReleaseImpl();
    if (count == 0) {
        // The buffer itself goes once SDL has closed its device, which may take a while.
        const_cast<SoundBufferSDL20*>(this)->Retire();
    }
    return count;
}

void SoundBufferSDL20::SetCurrentPosition(unsigned position) {
    if (position < bufferBytes) {
        playPos.store(position);
    }
}

int SoundBufferSDL20::SetVolume(int volume) {
    int level = 0;
    if (volume > 100) {
        level = SDL_MIX_MAXVOLUME;
    } else if (volume > 0) {
        level = static_cast<int>(static_cast<float>(volume) / 100.0f * SDL_MIX_MAXVOLUME);
    }
    mixVolume.store(level);
    return 0;
}

int SoundBufferSDL20::Play(unsigned /*flags*/) {
    // Only Play and Stop write `stopped`, from one thread at a time. Already playing: taking the
    // device lock would only wait for a callback that may be waiting for data.
    if (!stopped.load()) {
        return 0;
    }
    if (opensAtPlay) {
        parking.Disarm();
    }
    const std::unique_lock<std::mutex> guard = LockAgainstParking();
    {
        DeviceLockSDL20 lock(device.load(), &hostCallbackMutex);
        stopRequest.store(false);
        stopped.store(false);
    }
    if (awaitingPlay.load()) {
        OpenForPlay();
    }
    return 0;
}

void SoundBufferSDL20::Stop() {
    // Raise the request before taking the device lock: the callback may be waiting for data with
    // that lock held, and the request ends its wait at once.
    stopRequest.store(true);
    regions.Wake();
    {
        const std::unique_lock<std::mutex> guard = LockAgainstParking();
        DeviceLockSDL20 lock(device.load(), &hostCallbackMutex);
        stopped.store(true);
    }
    if (opensAtPlay) {
        // What the device was handed is heard within its output latency; a block more for the
        // block SDL's audio thread may still be handing over.
        parking.Arm(std::chrono::microseconds(GetOutputLatency() + GetBlockDuration()));
    }
}

std::unique_lock<std::mutex> SoundBufferSDL20::LockAgainstParking() {
    return opensAtPlay ? std::unique_lock<std::mutex>(deviceMutex) : std::unique_lock<std::mutex>();
}

bool SoundBufferSDL20::IsPlaying() {
    return !stopped.load() && !lost.load();
}

int SoundBufferSDL20::GetCurrentPosition(unsigned* position) {
    if (position == nullptr) {
        return 1;
    }
    *position = playPos.load();
    return 0;
}

int SoundBufferSDL20::Lock(unsigned offset, unsigned length, void** data, unsigned* lockedLength) {
    if (data == nullptr || lockedLength == nullptr) {
        return 1;
    }
    if (static_cast<std::uint64_t>(offset) + length > bufferBytes) {
        return 1;
    }
    *data = buffer.data() + offset;
    *lockedLength = length;
    regions.LockForFilling(offset, offset + length);
    return 0;
}

int SoundBufferSDL20::Unlock(void* data, unsigned length) {
    // Compare addresses as integers: `data` may point anywhere, and only a range inside the ring
    // can match a locked region.
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    if (data == nullptr || address < begin || address - begin > bufferBytes) {
        return 0;
    }
    const std::uint64_t offset = address - begin;
    if (offset + length > bufferBytes) {
        return 0;
    }
    regions.SetFilled(static_cast<unsigned>(offset), static_cast<unsigned>(offset + length));
    return 0;
}

bool SoundBufferSDL20::CanLock(unsigned offset, unsigned length) {
    if (static_cast<std::uint64_t>(offset) + length > bufferBytes) {
        return false;
    }
    return regions.CanLock(offset, offset + length);
}

void SoundBufferSDL20::ResetBuffer() {
    // Stopped or lost, the ring is written afresh after the reset, and no callback waits for
    // data: the device lock, quick to take then, lets a callback that was still reading the old
    // bytes finish first. (A lost device's callbacks return at once; SDL's own note of the loss
    // is no order between them and the writer.)
    const std::unique_lock<std::mutex> guard = LockAgainstParking();
    std::optional<DeviceLockSDL20> lock;
    if (stopped.load() || lost.load()) {
        lock.emplace(device.load(), &hostCallbackMutex);
    }
    regions.Reset();
}

std::int64_t SoundBufferSDL20::GetBlockDuration() {
    return sampleRate == 0 ? 0 : std::int64_t(blockFrames) * 1000000 / sampleRate;
}

std::int64_t SoundBufferSDL20::GetOutputLatency() {
    return sampleRate == 0 ? 0 : GetBlockDuration() + driverQueue;
}

bool SoundBufferSDL20::GetLastBlock(SoundBlockTiming* block) {
    return block != nullptr && lastBlock.Read(block);
}

void SoundBufferSDL20::SetCrossingEvent(PlayerEvent* event, unsigned boundary) {
    const std::unique_lock<std::mutex> guard = LockAgainstParking();
    DeviceLockSDL20 lock(device.load(), &hostCallbackMutex);
    crossingBoundary.store(boundary);
    crossingEvent.store(event);
}

void SoundBufferSDL20::NoteCrossing(unsigned from, unsigned length) {
    PlayerEvent* event = crossingEvent.load();
    if (event == nullptr) {
        return;
    }
    const unsigned boundary = crossingBoundary.load();
    const unsigned to = from + length;
    if ((from < boundary && to >= boundary) || to == bufferBytes) {
        PlayerSetEventFromCallback(event);
    }
}

void SoundBufferSDL20::RecordBlock(unsigned cursor, bool waited) {
    const std::int64_t now = SteadyMicroseconds();
    BlockSchedule::Lateness lateness{0, 0};
    if (driverQueue > 0) {
        lateness = schedule.Note(now, waited || recordedCallback + 1 != currentCallback);
    }
    recordedCallback = currentCallback;
    lastBlock.Publish(cursor, now, lateness.block, lateness.recent);
}

std::size_t SoundBufferSDL20::RegionCount() const {
    return regions.Count();
}

void SoundBufferSDL20::SDL_Callback(void* userdata, Uint8* stream, int len) {
    if (stream == nullptr || len <= 0) {
        return;
    }
    auto* self = static_cast<SoundBufferSDL20*>(userdata);
    if (self == nullptr) {
        // Never registered without a buffer; without one there is no format to take silence from.
        std::memset(stream, 0, static_cast<std::size_t>(len));
        return;
    }
    self->FillBlock(stream, static_cast<unsigned>(len));
}

void SoundBufferSDL20::FillBlock(Uint8* stream, unsigned len) {
    currentCallback = callbacks.fetch_add(1, std::memory_order_relaxed) + 1;
    // SDL hands over a stream with stale bytes: every byte the ring does not provide gets the
    // format's silence (0x80 for unsigned 8-bit, where zero is full negative scale). Bytes copied
    // from the ring are written once, not silenced first.
    const unsigned played = PlayBlock(stream, len);
    if (played < len) {
        std::memset(stream + played, silence, len - played);
    }
}

unsigned SoundBufferSDL20::PlayBlock(Uint8* stream, unsigned len) {
    // A loss is noticed while stopped too, so that it is told and repaired before the next Play.
    // Host output has no device to lose.
    if ((!hostOutput && CallbackSeesLoss()) || stopped.load() || len >= bufferBytes) {
        return 0;
    }
    const int volume = mixVolume.load();
    // Set once the block has to wait, and then bounding the wait of both its parts. Most blocks
    // are written already, and reading the clock costs a fair part of copying a block.
    FillRegions::Clock::time_point deadline = NoDeadline;

    // The block runs from the cursor to the end of the ring and, if it is longer, on from the
    // ring's first byte. Each part is waited for, mixed and retired before the cursor moves past
    // it, so a cursor reported past a region's end means that region is gone.
    unsigned position = playPos.load();
    const unsigned first = std::min(bufferBytes - position, len);
    if (!PlayPart(stream, position, first, volume, deadline)) {
        return 0;
    }
    const unsigned next = position + first == bufferBytes ? 0 : position + first;
    // A failed exchange means SetCurrentPosition moved the cursor meanwhile: keep its move and
    // play on from there with the next block.
    if (!playPos.compare_exchange_strong(position, next)) {
        return first;
    }
    // The block is recorded before the writer is woken for the half it left: a refill that came
    // first would take the last record, still in that half, for one of the half's old audio, and
    // the presentation clock would stand until this callback went on.
    if (first == len) {
        RecordBlock(next, deadline != NoDeadline);
        NoteCrossing(position, first);
        return first;
    }
    const unsigned second = len - first;
    if (!PlayPart(stream + first, next, second, volume, deadline)) {
        RecordBlock(next, true);
        NoteCrossing(position, first);
        return first;
    }
    unsigned expected = next;
    const bool moved = playPos.compare_exchange_strong(expected, next + second);
    RecordBlock(next + second, deadline != NoDeadline);
    NoteCrossing(position, first);
    if (moved) {
        NoteCrossing(next, second);
    }
    return len;
}

bool SoundBufferSDL20::PlayPart(Uint8* out, unsigned from, unsigned length, int volume,
                                FillRegions::Clock::time_point& deadline) {
    const auto stopRequested = [this] { return stopRequest.load(); };
    // A look with a deadline already passed does not wait; only a part not yet written starts
    // the clock.
    bool retire = true;
    FillRegions::FillState state =
        regions.CheckFilled(from, from + length, NoDeadline, stopRequested, &retire);
    if (state == FillRegions::FillState::TimedOut) {
        if (deadline == NoDeadline) {
            deadline = FillRegions::Clock::now() + CallbackWaitBound;
            // A block that reaches into a half not yet written: its writer is due now, even if
            // the cursor has not left a half yet.
            if (PlayerEvent* event = crossingEvent.load()) {
                PlayerSetEventFromCallback(event);
            }
        }
        state = regions.CheckFilled(from, from + length, deadline, stopRequested, &retire);
    }
    if (state != FillRegions::FillState::Covered) {
        if (state == FillRegions::FillState::TimedOut) {
            underrunBlocks.fetch_add(1);
        }
        return false;
    }
    const unsigned char* source = buffer.data() + from;
    if (volume == SDL_MIX_MAXVOLUME) {
        // At full volume SDL's mix into silence returns each sample unchanged in all four
        // formats (tests compare it sample by sample), except that it turns a float −0 into +0
        // and clamps floats beyond FLT_MAX / 128, far outside full scale: a copy is the same
        // sound, cheaper.
        std::memcpy(out, source, length);
    } else {
        ScaleToVolume(sampleFormat, volume, source, out, length);
    }
    // Most parts lie inside one region and end before it does: nothing to retire, and no second
    // pass over the list.
    if (retire) {
        regions.DelRegionIfEmpty(from, from + length);
    }
    return true;
}

} // namespace Kelbry::Player
