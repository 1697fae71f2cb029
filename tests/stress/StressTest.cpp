// Several host threads hammer one renderer with every call it has, while the providers deliver,
// run dry and deliver again, and the listener stops or re-initialises from inside its notice.
// Randomized with a seed that it prints (KELBRY_STRESS_SEED repeats a run); any call that takes
// longer than a second fails the run with the seed and a stack dump of every thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../engine/SDLManager.h"
#include "DiskDevice.h"
#include "ProofHost.h"
#include "ScopedEnvironment.h"
#include "Watchdog.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;
using Kelbry::Player::Test::ScopedEnvironment;

namespace {

constexpr std::uint32_t DefaultSeed = 20240611;
constexpr auto DefaultRunTime = 4s;
constexpr int HostThreads = 3;
// The longest any one call may take: a pass of the playback thread, a join of it, or the
// opening or closing of a device, on a loaded machine and under the sanitizers.
constexpr auto CallLimit = 1s;

std::uint32_t SeedFromEnvironment() {
    const char* text = std::getenv("KELBRY_STRESS_SEED");
    return text ? std::uint32_t(std::strtoul(text, nullptr, 10)) : DefaultSeed;
}

std::chrono::milliseconds RunTimeFromEnvironment() {
    const char* text = std::getenv("KELBRY_STRESS_SECONDS");
    return text ? std::chrono::milliseconds(std::strtoul(text, nullptr, 10) * 1000)
                : std::chrono::milliseconds(DefaultRunTime);
}

// One watched caller: the call under way and since when. Idle when `since` is 0.
struct CallSlot {
    std::atomic<std::int64_t> since{0};
    std::atomic<const char*> call{""};
};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class WatchedCall {
public:
    WatchedCall(CallSlot& slot, const char* call) : slot(slot) {
        slot.call = call;
        slot.since = NowNs();
    }
    ~WatchedCall() { slot.since = 0; }
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

private:
    CallSlot& slot;
};

// Streams that run dry now and then, and finish: a host seeks them back to deliver again.
struct ProviderPool {
    ProviderPool() {
        const Format formats[] = {{44100, 1, 2}, {11025, 0, 1}, {48000, 3, 6}, {96000, 2, 8}};
        for (const Format& format : formats) {
            // Short, so that they often play out between two storms.
            const std::uint64_t frames = format.rate * 3 / 10;
            auto provider = std::make_unique<StreamProvider>(
                format, frames, VariedChunkFrames(format.rate, unsigned(providers.size())));
            provider->AddGap(format.rate / 7, 3);
            providers.push_back(std::move(provider));
        }
    }
    std::vector<std::unique_ptr<StreamProvider>> providers;
};

class Stage;

// A listener for one device: from inside the notice it sometimes stops the renderer, or starts a
// stream from the pool on it. Closed before the stage lets go of its device, and waits for a
// notice under way: the renderer is never used after the host released it.
class StressListener : public IAudioRenderDoneListner {
public:
    StressListener(Stage& stage, IAudioRenderer* renderer, std::uint32_t seed)
        : stage(stage), renderer(renderer), random(seed) {}
    void OnRenderDone() override;
    void Close() {
        std::lock_guard<std::mutex> lock(gate);
        open = false;
    }
    CallSlot slot;

private:
    Stage& stage;
    IAudioRenderer* const renderer; // alive while `open`: the stage holds its device
    std::mutex gate;
    bool open = true;    // guarded by gate
    std::mt19937 random; // guarded by gate
};

// What the host threads share: the current device and its listener. Host threads keep their own
// references to the renderer and refresh them now and then, so releases happen on every thread.
class Stage {
public:
    explicit Stage(std::uint32_t seed) : seed(seed) { ReplaceDevice(); }
    ~Stage() { Close(); }

    // Lets go of the current device, which the host threads have released already: the
    // renderer is destroyed here.
    void Close() {
        boost::intrusive_ptr<IAudioOutputDevice> old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (listener) {
                listener->Close();
            }
            old = std::move(device);
        }
    }

    void ReplaceDevice() {
        boost::intrusive_ptr<IAudioOutputDevice> fresh = CreateAudioOutputDevice();
        boost::intrusive_ptr<IAudioOutputDevice> old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (listener) {
                listener->Close();
            }
            old = std::move(device);
            device = fresh;
            listener = std::make_shared<StressListener>(*this, fresh->GetRenderer().get(),
                                                        seed + generation++);
            listeners.push_back(listener); // lives as long as any renderer may call it
        }
    }
    // A reference to the current renderer, its control and its listener.
    void Take(boost::intrusive_ptr<IAudioRenderer>* renderer,
              boost::intrusive_ptr<IAudioRendererControl>* control,
              StressListener** currentListener) {
        std::lock_guard<std::mutex> lock(mutex);
        *renderer = device->GetRenderer();
        *control = device->GetControl();
        *currentListener = listener.get();
    }
    StreamProvider& Provider(std::size_t index) {
        return *pool.providers[index % pool.providers.size()];
    }
    void RewindProviders() {
        for (auto& provider : pool.providers) {
            provider->SeekTo(0);
        }
    }
    // Every listener slot, for the watchdog.
    std::vector<std::shared_ptr<StressListener>> Listeners() {
        std::lock_guard<std::mutex> lock(mutex);
        return listeners;
    }

    std::atomic<long> listenerStops{0};
    std::atomic<long> listenerInitializes{0};
    std::atomic<long> notices{0};

private:
    const std::uint32_t seed;
    ProviderPool pool;
    std::mutex mutex;
    boost::intrusive_ptr<IAudioOutputDevice> device;        // guarded by mutex
    std::shared_ptr<StressListener> listener;               // guarded by mutex
    std::vector<std::shared_ptr<StressListener>> listeners; // guarded by mutex
    std::uint32_t generation = 0;                           // guarded by mutex
};

void StressListener::OnRenderDone() {
    std::lock_guard<std::mutex> lock(gate);
    ++stage.notices;
    if (!open) {
        return;
    }
    switch (random() % 3) {
    case 0: {
        WatchedCall watched(slot, "Stop from OnRenderDone");
        renderer->Stop();
        ++stage.listenerStops;
        break;
    }
    case 1: {
        WatchedCall watched(slot, "Initialize and Start from OnRenderDone");
        // The next track of a playlist that plays its tracks again and again.
        StreamProvider& next = stage.Provider(random());
        next.SeekTo(0);
        if (renderer->Initialize(&next, this)) {
            renderer->Start();
        }
        ++stage.listenerInitializes;
        break;
    }
    default:
        break;
    }
}

enum Op {
    OpStart,
    OpStop,
    OpIsPlaying,
    OpSeek,
    OpSetVolume,
    OpGetVolume,
    OpGetPosition,
    OpInitialize,
    OpRefreshReferences,
    OpReplaceDevice,
    OpNextTrack,
    OpCount
};

const char* const OpNames[OpCount] = {"Start",
                                      "Stop",
                                      "IsPlaying",
                                      "SetStartingPosition",
                                      "SetVolume",
                                      "GetVolume",
                                      "GetCurrentPosition",
                                      "Initialize",
                                      "release and take the interfaces",
                                      "release the device and create another",
                                      "Initialize and Start when nothing plays"};
// How often each call comes, relative to the others: in a storm, and in the calm between two
// storms, when streams play on to their end and the listener gets to act.
const unsigned StormWeights[OpCount] = {10, 8, 5, 5, 5, 3, 8, 4, 3, 1, 0};
const unsigned CalmWeights[OpCount] = {3, 0, 5, 0, 5, 3, 8, 0, 3, 0, 1};
constexpr auto StormTime = 250ms;
constexpr auto CalmTime = 500ms;

struct HostThread {
    CallSlot slot;
    std::uint64_t ops[OpCount] = {};
    std::int64_t longestNs[OpCount] = {};
    std::int64_t totalNs[OpCount] = {};
};

void RunHostThread(Stage& stage, HostThread& host, std::uint32_t seed,
                   const std::atomic<bool>& stop, const std::atomic<bool>& calm) {
    std::mt19937 random(seed);
    std::discrete_distribution<int> storm(std::begin(StormWeights), std::end(StormWeights));
    std::discrete_distribution<int> quiet(std::begin(CalmWeights), std::end(CalmWeights));
    boost::intrusive_ptr<IAudioRenderer> renderer;
    boost::intrusive_ptr<IAudioRendererControl> control;
    StressListener* listener = nullptr;
    stage.Take(&renderer, &control, &listener);
    while (!stop) {
        const int op = calm ? quiet(random) : storm(random);
        const std::int64_t started = NowNs();
        {
            WatchedCall watched(host.slot, OpNames[op]);
            switch (op) {
            case OpStart:
                EXPECT_TRUE(renderer->Start());
                break;
            case OpStop:
                renderer->Stop();
                break;
            case OpIsPlaying:
                renderer->IsPlaying();
                break;
            case OpSeek: {
                // As a host seeks: hold the decoder, tell the renderer, move the decoder.
                StreamProvider& provider = stage.Provider(random());
                const std::uint64_t frame = random() % (provider.format.rate * 3 / 10);
                provider.Hold(true);
                renderer->SetStartingPosition(std::int64_t(frame * 1000000 / provider.format.rate));
                provider.SeekTo(frame);
                provider.Hold(false);
                break;
            }
            case OpSetVolume:
                control->SetVolume(int(random() % 131) - 10);
                break;
            case OpGetVolume:
                control->GetVolume();
                break;
            case OpGetPosition:
                // The clock is never negative, and no seek goes below 0.
                EXPECT_GE(renderer->GetCurrentPosition(), 0);
                break;
            case OpInitialize: {
                renderer->Initialize(&stage.Provider(random()), listener);
                break;
            }
            case OpRefreshReferences:
                control.reset();
                renderer.reset();
                stage.Take(&renderer, &control, &listener);
                break;
            case OpNextTrack: {
                // As a playlist would, from the host's side.
                if (!renderer->IsPlaying() &&
                    renderer->Initialize(&stage.Provider(random()), listener)) {
                    renderer->Start();
                }
                break;
            }
            case OpReplaceDevice: {
                stage.ReplaceDevice();
                control.reset();
                renderer.reset();
                stage.Take(&renderer, &control, &listener);
                break;
            }
            }
        }
        ++host.ops[op];
        const std::int64_t took = NowNs() - started;
        host.longestNs[op] = std::max(host.longestNs[op], took);
        host.totalNs[op] += took;
        if (random() % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        }
    }
    WatchedCall watched(host.slot, "the last release of a host thread's references");
    control.reset();
    renderer.reset();
}

// Fails the run when a watched call has been under way for longer than CallLimit.
void WatchCalls(Stage& stage, const std::vector<const CallSlot*>& hostSlots, std::uint32_t seed,
                const std::atomic<bool>& done) {
    const std::int64_t limitNs = std::chrono::nanoseconds(CallLimit).count();
    auto check = [&](const CallSlot& slot, const std::string& who) {
        const std::int64_t since = slot.since;
        if (since != 0 && NowNs() - since > limitNs) {
            Watchdog::Fail("stress seed " + std::to_string(seed) + ": " + slot.call.load() +
                           " on " + who + " took longer than " +
                           std::to_string(std::chrono::milliseconds(CallLimit).count()) + " ms");
        }
    };
    while (!done) {
        for (std::size_t i = 0; i < hostSlots.size(); ++i) {
            check(*hostSlots[i], "host thread " + std::to_string(i));
        }
        for (const auto& listener : stage.Listeners()) {
            check(listener->slot, "a playback thread");
        }
        std::this_thread::sleep_for(20ms);
    }
}

TEST(Stress, HostThreadsHammerOneRendererWithNoHangCrashOrRace) {
    const std::uint32_t seed = SeedFromEnvironment();
    const std::chrono::milliseconds runTime = RunTimeFromEnvironment();
    std::printf("stress seed %u (set KELBRY_STRESS_SEED to repeat), %lld ms\n", seed,
                static_cast<long long>(runTime.count()));
    std::fflush(stdout);
    RecordProperty("seed", std::to_string(seed));

    std::vector<HostThread> hosts(HostThreads);
    CallSlot teardown; // the main thread's release of the stage
    std::vector<const CallSlot*> slots;
    for (const HostThread& host : hosts) {
        slots.push_back(&host.slot);
    }
    slots.push_back(&teardown);
    {
        // The disk driver paced at a millisecond a block, into nowhere: fast, yet light while
        // stopped.
        ScopedEnvironment environment;
        environment.Set("SDL_AUDIODRIVER", "disk");
        environment.Set("SDL_DISKAUDIOFILE", "/dev/null");
        environment.Set("SDL_DISKAUDIODELAY", "1");
        auto stage = std::make_unique<Stage>(seed);
        std::atomic<bool> stop{false};
        std::atomic<bool> calm{false};
        std::atomic<bool> done{false};
        std::thread watchdog([&] { WatchCalls(*stage, slots, seed, done); });
        std::vector<std::thread> threads;
        for (int i = 0; i < HostThreads; ++i) {
            threads.emplace_back([&, i] {
                RunHostThread(*stage, hosts[i], seed * 7919u + std::uint32_t(i), stop, calm);
            });
        }
        for (const auto end = std::chrono::steady_clock::now() + runTime;
             std::chrono::steady_clock::now() < end; calm = !calm) {
            if (calm) {
                stage->RewindProviders(); // something to play to its end
            }
            std::this_thread::sleep_for(calm ? CalmTime : StormTime);
        }
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::printf("listener: %ld notices, %ld stops, %ld initializes\n", stage->notices.load(),
                    stage->listenerStops.load(), stage->listenerInitializes.load());
        {
            WatchedCall watched(teardown, "the last release of the device");
            stage->Close();
        }
        done = true;
        watchdog.join();
    }
    std::uint64_t total = 0;
    for (int op = 0; op < OpCount; ++op) {
        std::uint64_t count = 0;
        std::int64_t longestNs = 0;
        std::int64_t totalNs = 0;
        for (const HostThread& host : hosts) {
            count += host.ops[op];
            longestNs = std::max(longestNs, host.longestNs[op]);
            totalNs += host.totalNs[op];
        }
        total += count;
        std::printf("  %-40s %8llu calls, %8.3f ms on average, %8.3f ms at most\n", OpNames[op],
                    static_cast<unsigned long long>(count),
                    count ? double(totalNs) / double(count) / 1e6 : 0.0, double(longestNs) / 1e6);
    }
    std::printf("stress seed %u: %llu operations survived\n", seed,
                static_cast<unsigned long long>(total));
    RecordProperty("operations", std::to_string(total));
    EXPECT_GT(total, 0u);
    // Every renderer was destroyed: SDL's owner has no device left.
    EXPECT_EQ(SDLManager::Get()->DeviceCount(), 0);

    // Nothing in the process is left broken, SDL's audio state included: a new renderer plays a
    // stream whole.
    Watchdog watchdog(60s, "playing after the stress run");
    DiskDevice disk(0);
    ProofHost host({44100, 1, 2}, 44100, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(host.WaitForEnd());
    host.Release();
    EXPECT_EQ(CheckStream(disk.Read(), 0, 4, 0, host.StreamBytes()), "");
}

} // namespace
