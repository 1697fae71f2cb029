// The renderer's threads against a sound library without a device: what the host's calls wait
// for while a fill, a device open or a close is under way, and what the playback thread does
// between passes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "../../Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "FakeSoundLib.h"
#include "TestStream.h"
#include "Watchdog.h"
#include "tests/support/PollUntil.h"

using namespace Kelbry;
using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;

namespace {

const Format Stereo{44100, 1, 2};

class RendererThreading : public ::testing::Test {
public:
    void SetUp() override { FakeSound() = FakeSoundLibControl(); }
    void TearDown() override {
        renderer.reset();
        FakeSound() = FakeSoundLibControl();
    }
    FakeSoundBuffer& Buffer() { return *FakeSound().lastBuffer; }
    bool OnTestThread() const { return std::this_thread::get_id() == testThread; }

    StreamProvider provider{Stereo, 44100 * 20, {1024}};
    StreamProvider next{Stereo, 44100 * 20, {1024}};
    RecordingListener listener;
    const std::thread::id testThread = std::this_thread::get_id();
    // Declared last, so that it goes first: its thread may still be calling the provider.
    boost::intrusive_ptr<AudioRendererSDL> renderer{new AudioRendererSDL()};
};

// Holds the first call that enters it until the test opens it, or for `limit` at most.
class Gate {
public:
    explicit Gate(std::chrono::milliseconds limit) : limit(limit) {}
    void Hold() {
        std::unique_lock<std::mutex> lock(mutex);
        if (entered) {
            return;
        }
        entered = holding = true;
        changed.notify_all();
        changed.wait_for(lock, limit, [this] { return open; });
        holding = false;
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [this] { return entered; });
    }
    bool Holding() {
        std::lock_guard<std::mutex> lock(mutex);
        return holding;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool holding = false;
    bool open = false;
};

// A call that takes as long as it likes while the first stream plays: the provider in a refill
// or in the next stream's Initialize, or the device's open or close there.
struct SlowCall {
    const char* name;
    // Puts the gate in the call's way; returns whether the call is the next stream's Initialize,
    // which the test then makes on another thread.
    bool (*arm)(RendererThreading& t, Gate& gate);
};

void PrintTo(const SlowCall& c, std::ostream* out) {
    *out << c.name;
}

class HostQueries : public RendererThreading, public ::testing::WithParamInterface<SlowCall> {};

TEST_P(HostQueries, NeverWaitForTheProviderNorTheDevice) {
    Watchdog watchdog(30s, GetParam().name);
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    renderer->Start();
    ASSERT_TRUE(renderer->IsPlaying());
    // Long enough that a query waiting for the held call shows, short enough to end the test.
    Gate gate(3s);
    std::thread other;
    if (GetParam().arm(*this, gate)) {
        other = std::thread([this] { renderer->Initialize(&next, &listener); });
    }
    EXPECT_TRUE(gate.WaitEntered());
    const auto started = std::chrono::steady_clock::now();
    renderer->IsPlaying();
    renderer->GetCurrentPosition();
    renderer->SetVolume(55);
    EXPECT_EQ(renderer->GetVolume(), 55);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(gate.Holding()) << "the queries took " << took.count() << " ms";
    gate.Open();
    if (other.joinable()) {
        other.join();
    }
    // The buffer playing now, the new stream's included, has the last volume set.
    EXPECT_EQ(Buffer().volume, 55);
    renderer.reset();
}

INSTANTIATE_TEST_SUITE_P(
    While, HostQueries,
    ::testing::Values(SlowCall{"TheProviderFillsAHalf",
                               [](RendererThreading& t, Gate& gate) {
                                   t.provider.SetHook([&t, &gate](int) {
                                       if (!t.OnTestThread()) {
                                           gate.Hold();
                                       }
                                   });
                                   return false;
                               }},
                      SlowCall{"TheProviderReadsInInitialize",
                               [](RendererThreading& t, Gate& gate) {
                                   t.next.SetHook([&gate](int) { gate.Hold(); });
                                   return true;
                               }},
                      SlowCall{"TheDeviceOpensInInitialize",
                               [](RendererThreading&, Gate& gate) {
                                   FakeSound().onCreateBuffer = [&gate] { gate.Hold(); };
                                   return true;
                               }},
                      SlowCall{"TheDeviceClosesInInitialize",
                               [](RendererThreading& t, Gate& gate) {
                                   // The renderer's reference is the last: the close happens in the
                                   // release.
                                   t.Buffer().onDestroy = [&gate] { gate.Hold(); };
                                   FakeSound().lastBuffer.reset();
                                   return true;
                               }}),
    [](const ::testing::TestParamInfo<SlowCall>& info) { return std::string(info.param.name); });

// Start applies the volume while another thread sets a new one: the last one set stays.
TEST_F(RendererThreading, AVolumeSetWhileStartAppliesItIsNotOverwritten) {
    Watchdog watchdog(30s, "volume during Start");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    FakeSoundBuffer& buffer = Buffer();
    std::atomic<int> applications{0};
    std::atomic<bool> setterDone{false};
    std::thread setter;
    buffer.onSetVolume = [&](int) {
        if (applications++ != 0) {
            return;
        }
        // Start has the value it applies in hand: a change now must not be undone by it.
        setter = std::thread([&] {
            renderer->SetVolume(80);
            setterDone = true;
        });
        Kelbry::Player::Test::PollUntil([&] { return setterDone.load(); }, 300ms);
    };
    renderer->Start();
    setter.join();
    EXPECT_EQ(buffer.volume, 80);
    EXPECT_EQ(renderer->GetVolume(), 80);
    renderer.reset();
}

} // namespace
