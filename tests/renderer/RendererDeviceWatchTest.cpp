// The renderer's watch over a device that goes away, against a fake device whose losses and
// reopens the test scripts: the host hears of each loss once and of each recovery once, strictly
// in turn, and a lost device is tried again at a bounded rate rather than at every pass.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../Player/Renderers/AudioRendererSDL/AudioRendererSDL.h"
#include "FakeSoundLib.h"
#include "TestStream.h"
#include "Watchdog.h"
#include "tests/support/PollUntil.h"

using namespace Kelbry::Player;
using namespace KelbryTest;
using namespace std::chrono_literals;
using Reopen = FakeSoundBuffer::Reopen;
using Events = RecordingListener::Events;

namespace {

const Format Stereo{44100, 1, 2};

class DeviceWatch : public ::testing::Test {
public:
    void SetUp() override { FakeSound() = FakeSoundLibControl(); }
    void TearDown() override {
        renderer.reset();
        FakeSound() = FakeSoundLibControl();
    }
    FakeSoundBuffer& Buffer() { return *FakeSound().lastBuffer; }
    bool WaitForOrder(const std::string& order) {
        return listener.WaitForEvents(
            [&](const Events& e) { return e.deviceOrder.size() >= order.size(); }, 10s);
    }

    StreamProvider provider{Stereo, 44100 * 30, {1024}};
    RecordingListener listener;
    // Declared last, so that it goes first: its thread may still be calling the provider.
    boost::intrusive_ptr<AudioRendererSDL> renderer{new AudioRendererSDL()};
};

// A reopened device that dies again before the next pass (a server that takes a stream and
// drops it, a disk that fills after a few blocks) is still the first loss: nothing is told until
// a reopened device outlives a pass. One that plays a while and then dies is a new loss, told
// after its recovery. The host sees loss, recovery, loss, recovery, never two of a kind in a row.
TEST_F(DeviceWatch, LossesAndRecoveriesStrictlyAlternateWhenAReopenedDeviceDiesAgain) {
    Watchdog watchdog(60s, "a reopened device that dies again");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    // Attempts 0 to 2 follow the first loss, 3 and 4 the second.
    Buffer().onReopen = [](int attempt) {
        static const Reopen script[] = {Reopen::DiesAtOnce, Reopen::Fails, Reopen::Opens,
                                        Reopen::DiesAtOnce, Reopen::Opens};
        return attempt < 5 ? script[attempt] : Reopen::Opens;
    };
    renderer->Start();
    Buffer().lost = true;
    ASSERT_TRUE(WaitForOrder("LR")) << listener.Seen().deviceOrder;
    EXPECT_EQ(listener.Seen().deviceOrder, "LR");
    EXPECT_EQ(Buffer().ReopenAttempts().size(), 3u);
    EXPECT_TRUE(renderer->IsPlaying());

    // The recovered device plays a while, then goes away too.
    std::this_thread::sleep_for(300ms);
    Buffer().lost = true;
    ASSERT_TRUE(WaitForOrder("LRLR")) << listener.Seen().deviceOrder;
    std::this_thread::sleep_for(300ms); // a few passes more, with the device playing
    EXPECT_EQ(listener.Seen().deviceOrder, "LRLR");
    EXPECT_EQ(Buffer().ReopenAttempts().size(), 5u);
    EXPECT_TRUE(renderer->IsPlaying());
    renderer.reset();
}

// While the device is lost the playback thread keeps passing every 100 ms, but opens a device at
// most every 500 ms: each attempt may cost a round trip to a sound server, with the data lock
// held, which a host's Stop, Start or seek waits for.
TEST_F(DeviceWatch, ALostDeviceIsTriedAgainEveryHalfSecondNotAtEveryPass) {
    Watchdog watchdog(60s, "the reopen rate");
    ASSERT_TRUE(renderer->Initialize(&provider, &listener));
    Buffer().onReopen = [](int) { return Reopen::Fails; };
    renderer->Start();
    Buffer().lost = true;
    ASSERT_TRUE(Kelbry::Player::Test::PollUntil(
        [&] { return Buffer().ReopenAttempts().size() >= 5; }, 15s));
    const std::vector<std::chrono::steady_clock::time_point> attempts = Buffer().ReopenAttempts();
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        const auto apart =
            std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i] - attempts[i - 1]);
        // The period less the engine timer's slack; a busy machine only makes it longer.
        EXPECT_GE(apart.count(), 450) << "attempts " << i - 1 << " and " << i;
    }
    EXPECT_EQ(listener.Seen().deviceOrder, "L");
    EXPECT_FALSE(renderer->IsPlaying());
    renderer.reset();
}

} // namespace
