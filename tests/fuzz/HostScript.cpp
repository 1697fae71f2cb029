// The scripted host of the renderer fuzzers: chunks of any format and size, dry reads, exceptions
// and calls back into the renderer from the provider and the listener, and every call of both
// interfaces from the host's own thread, as one input byte string describes them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "../../Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "../../engine/Exception.h"
#include "../../engine/RefCounted.h"
#include "../../engine/SDLManager.h"
#include "../../interfaces/IAudioOutputDevice.h"
#include "HostScript.h"
#include "PooledBytes.h"

using namespace Kelbry;
using namespace Kelbry::Player;

namespace {

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool Done() const { return at >= size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::uint16_t Word() { return std::uint16_t(Byte() | Byte() << 8); }
    std::uint32_t Long() { return std::uint32_t(Word()) | std::uint32_t(Word()) << 16; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// Values on and around every edge the renderer checks, and ordinary ones.
constexpr std::uint32_t Rates[] = {44100, 8000, 11025,  48000,  96000,      192000, 1000, 999,
                                   0,     1,    768000, 768001, 0xFFFFFFFF, 22050,  7,    2000};
constexpr std::int32_t FormatIndexes[] = {
    1, 0, 2, 3, -1, 4, std::numeric_limits<std::int32_t>::min(), 100};
// Bits per sample: the width that goes with the index, or one of these.
constexpr std::int32_t OddBits[] = {0, 4, 12, 24, 64, -8, 33, 8, 16, 32};
constexpr std::uint32_t HugeFrames[] = {1u << 29, 1u << 30, 0xFFFFFFFFu, 0x7FFFFFFFu};
// No chunk holds more real bytes than this. A header that claims more, within what a signed
// 32-bit byte count holds, is cut down to it; one that claims beyond that keeps its claim, with
// few real bytes behind it: the renderer must never read such a chunk.
constexpr std::uint64_t MaxChunkBytes = 1 << 20;
constexpr std::size_t PageBytes = 4096;

std::int32_t WidthOf(std::int32_t index) {
    return index == 0 ? 8 : index == 1 ? 16 : 32;
}

struct ChunkFormat {
    std::uint32_t rate;
    std::int32_t index;
    std::int32_t bits;
    std::uint8_t channels;
};

ChunkFormat ReadFormat(Script& script) {
    ChunkFormat format;
    format.rate = Rates[script.Byte() % std::size(Rates)];
    const std::uint8_t formatByte = script.Byte();
    format.index = FormatIndexes[formatByte % std::size(FormatIndexes)];
    // Mostly the matching width; now and then an odd one.
    format.bits =
        formatByte >= 0xE0 ? OddBits[formatByte % std::size(OddBits)] : WidthOf(format.index);
    format.channels = std::uint8_t(script.Byte() % 10);
    return format;
}

class FuzzChunk : public RefCounted<Proc::IDataAudio> {
public:
    FuzzChunk(const ChunkFormat& format, std::uint32_t frames, int planesMode, std::uint8_t fill)
        : format(format),
          frames(frames), sampleFormat{format.index, format.bits}, layout{format.channels} {
        const std::uint64_t claimed =
            std::uint64_t(format.channels) * frames * std::uint64_t(std::max(format.bits, 0)) / 8;
        if (claimed <= std::uint64_t(std::numeric_limits<std::int32_t>::max()) &&
            claimed > MaxChunkBytes) {
            // Sizes the renderer may take at their word are real; only the impossible ones lie.
            const std::uint64_t frameBytes = claimed / frames;
            this->frames = std::uint32_t(MaxChunkBytes / std::max<std::uint64_t>(frameBytes, 1));
        }
        const std::uint64_t real = std::uint64_t(format.channels) * this->frames *
                                   std::uint64_t(std::max(format.bits, 0)) / 8;
        // Exactly the bytes it holds, pooled, so that AddressSanitizer sees a read past them.
        // Only a page at each end gets the fill: the renderer copies samples without looking.
        count = std::size_t(std::min<std::uint64_t>(real, MaxChunkBytes));
        if (count != 0) {
            bytes = KelbryFuzz::TakeBytes(count);
            const std::size_t edge = std::min<std::size_t>(count, PageBytes);
            std::memset(bytes, fill, edge);
            std::memset(bytes + count - edge, fill, edge);
        }
        planes[0] = planesMode == 2 ? nullptr : bytes;
        planesArray = planesMode == 3 ? nullptr : planes;
    }
    ~FuzzChunk() override { KelbryFuzz::GiveBytes(bytes, count); }
    FuzzChunk(const FuzzChunk&) = delete;
    FuzzChunk& operator=(const FuzzChunk&) = delete;
    std::uint32_t GetSampleRate() const override { return format.rate; }
    std::uint32_t GetSampleCount() const override { return frames; }
    Proc::AudioDataFormat GetFormat() const override {
        return {format.rate, &sampleFormat, &layout};
    }
    unsigned char* const* GetPlanes() const override { return planesArray; }

private:
    const ChunkFormat format;
    std::uint32_t frames;
    const Proc::AudioSampleFormat sampleFormat;
    const Proc::AudioChannelLayout layout;
    unsigned char* bytes = nullptr;
    std::size_t count = 0;
    unsigned char* planes[1] = {nullptr};
    unsigned char** planesArray = nullptr;
};

struct FuzzError : Exception {};

// What a host's callback does to the renderer when its turn comes.
enum class CallIn : std::uint8_t { None, Stop, Start, Seek, SetVolume, Initialize, Count };

class World;

void CallInto(World& world, CallIn call, bool fromListener);

// Hands out the scripted chunks in order, then nothing until more are scripted.
class FuzzProvider : public IAudioDataProvider {
public:
    explicit FuzzProvider(World& world) : world(world) {}
    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override;
    void Push(boost::intrusive_ptr<Proc::IDataAudio> chunk) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(chunk));
    }
    // The next read throws: an engine exception (0), a foreign one (1), or calls in (2).
    void Arm(int what, CallIn call) {
        std::lock_guard<std::mutex> lock(mutex);
        armed = what;
        armedCall = call;
    }

private:
    World& world;
    std::mutex mutex;
    std::deque<boost::intrusive_ptr<Proc::IDataAudio>> queue; // null entries are dry reads
    int armed = -1;
    CallIn armedCall = CallIn::None;
};

class FuzzListener : public IAudioRenderDoneListner {
public:
    explicit FuzzListener(World& world) : world(world) {}
    void OnRenderDone() override;
    void Set(CallIn next) {
        std::lock_guard<std::mutex> lock(mutex);
        call = next;
    }

private:
    World& world;
    std::mutex mutex;
    CallIn call = CallIn::None;
};

// One renderer and the host around it. The callbacks act on the renderer only while the world is
// open; closing waits for a callback under way, so the renderer is released only once no callback
// can touch it.
class World {
public:
    World() : provider(*this), listener(*this) { Open(); }
    ~World() { Close(); }

    void Open() {
        device = CreateAudioOutputDevice();
        renderer = device->GetRenderer();
        control = device->GetControl();
        std::lock_guard<std::recursive_mutex> lock(gate);
        open = true;
    }
    void Close() {
        {
            std::lock_guard<std::recursive_mutex> lock(gate);
            open = false;
        }
        control.reset();
        renderer.reset();
        device.reset();
    }
    // Runs `call` with the gate held: no callback acts on the renderer meanwhile.
    template <class Call> void WithGate(Call call) {
        std::lock_guard<std::recursive_mutex> lock(gate);
        call();
    }
    // Runs `call` on the renderer unless the world is closed; the gate stays held meanwhile.
    template <class Call> void IfOpen(Call call) {
        std::unique_lock<std::recursive_mutex> lock(gate, std::try_to_lock);
        // A callback that finds the gate taken is racing a close or another callback: skip.
        if (lock.owns_lock() && open) {
            call(*renderer, *control);
        }
    }

    FuzzProvider provider;
    FuzzListener listener;
    boost::intrusive_ptr<IAudioOutputDevice> device;
    boost::intrusive_ptr<IAudioRenderer> renderer;
    boost::intrusive_ptr<IAudioRendererControl> control;
    std::int64_t seekTarget = 0;

private:
    // Recursive: a callback may call in from inside another (the provider inside an Initialize
    // that the listener makes).
    std::recursive_mutex gate;
    bool open = false; // guarded by gate
};

boost::intrusive_ptr<Proc::IDataAudio> FuzzProvider::ReadAudio() {
    int what;
    CallIn call;
    boost::intrusive_ptr<Proc::IDataAudio> chunk;
    {
        std::lock_guard<std::mutex> lock(mutex);
        what = armed;
        call = armedCall;
        armed = -1;
        if (what < 0 && !queue.empty()) {
            chunk = std::move(queue.front());
            queue.pop_front();
        }
    }
    if (what == 0) {
        throw FuzzError();
    }
    if (what == 1) {
        throw std::runtime_error("decoder failed");
    }
    if (what == 2) {
        CallInto(world, call, false);
    }
    return chunk;
}

void FuzzListener::OnRenderDone() {
    CallIn next;
    {
        std::lock_guard<std::mutex> lock(mutex);
        next = call;
    }
    CallInto(world, next, true);
}

void CallInto(World& world, CallIn call, bool fromListener) {
    world.IfOpen([&](IAudioRenderer& renderer, IAudioRendererControl& control) {
        switch (call) {
        case CallIn::Stop:
            renderer.Stop();
            break;
        case CallIn::Start:
            renderer.Start();
            break;
        case CallIn::Seek:
            renderer.SetStartingPosition(world.seekTarget);
            break;
        case CallIn::SetVolume:
            control.SetVolume(int(world.seekTarget % 200));
            break;
        case CallIn::Initialize:
            // From the provider a fill is under way on this thread: refused there.
            if (renderer.Initialize(&world.provider, &world.listener) && fromListener) {
                renderer.Start();
            }
            break;
        default:
            break;
        }
    });
}

enum Operation : std::uint8_t {
    OpInitialize,
    OpStart,
    OpStop,
    OpSeek,
    OpSetVolume,
    OpQuery,
    OpChunks,
    OpDryReads,
    OpSleep,
    OpReadFromProvider,
    OpArmProvider,
    OpListenerCall,
    OpNewDevice,
    OpCount
};

void Run(Script& script, KelbryFuzz::DeviceTime& time) {
    const ChunkFormat stream = ReadFormat(script);
    World world;
    // A host's own calls may throw what its provider throws; nothing else may escape.
    auto hostCall = [](auto call) {
        try {
            call();
        } catch (const FuzzError&) {
        } catch (const std::runtime_error&) {
        }
    };
    while (!script.Done()) {
        switch (script.Byte() % OpCount) {
        case OpInitialize: {
            const std::uint8_t which = script.Byte();
            hostCall([&] {
                world.renderer->Initialize(which & 1 ? nullptr : &world.provider,
                                           which & 2 ? nullptr : &world.listener);
            });
            break;
        }
        case OpStart:
            hostCall([&] { world.renderer->Start(); });
            break;
        case OpStop:
            world.renderer->Stop();
            break;
        case OpSeek:
            world.seekTarget = std::int64_t(std::int32_t(script.Long())) * 97;
            world.renderer->SetStartingPosition(world.seekTarget);
            break;
        case OpSetVolume:
            world.control->SetVolume(std::int8_t(script.Byte()) * 2);
            break;
        case OpQuery:
            world.renderer->GetCurrentPosition();
            world.renderer->IsPlaying();
            world.control->GetVolume();
            break;
        case OpChunks: {
            // kind: bits 0-1 planes, bit 2 another format, bit 3 a huge header, bit 4 frames x 16,
            // bits 5-7 how many.
            const std::uint8_t kind = script.Byte();
            std::uint32_t frames = script.Word();
            const ChunkFormat format = kind & 4 ? ReadFormat(script) : stream;
            if (kind & 8) {
                frames = HugeFrames[frames % std::size(HugeFrames)];
            } else if (kind & 16) {
                frames *= 16;
            }
            const std::uint8_t fill = script.Byte();
            for (int i = 0; i <= kind >> 5; ++i) {
                world.provider.Push(new FuzzChunk(format, frames, kind & 3, fill));
            }
            break;
        }
        case OpDryReads:
            for (int i = 0, n = 1 + script.Byte() % 8; i < n; ++i) {
                world.provider.Push(nullptr);
            }
            break;
        case OpSleep: {
            // Lets the device play and the playback thread run a pass or two.
            const std::uint8_t amount = script.Byte();
            world.WithGate([&] { time.Play(amount); });
            time.Settle();
            break;
        }
        case OpReadFromProvider:
            hostCall([&] {
                if (auto* renderer = dynamic_cast<AudioRendererSDL*>(world.renderer.get())) {
                    renderer->ReadAudioFromProvider();
                }
            });
            break;
        case OpArmProvider: {
            const std::uint8_t arg = script.Byte();
            world.provider.Arm(arg % 3, CallIn(arg / 3 % std::uint8_t(CallIn::Count)));
            break;
        }
        case OpListenerCall:
            world.listener.Set(CallIn(script.Byte() % std::uint8_t(CallIn::Count)));
            break;
        case OpNewDevice:
            world.Close();
            world.Open();
            break;
        }
    }
}

} // namespace

namespace KelbryFuzz {

void RunScript(const std::uint8_t* data, std::size_t size, DeviceTime& time) {
    Script script(data, size);
    Run(script, time);
    time.EndInput();
}

} // namespace KelbryFuzz
