// A device that goes away while it plays, on SDL's disk driver: its writes fail on a full disk
// (/dev/full) or once the file reaches the process's size limit. The host is told of the loss once
// and of each recovery once; the renderer opens a device again at a bounded rate and plays on
// from its cursor, in the state the host left it; transport calls made meanwhile never hang.

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DiskDevice.h"
#include "FileSizeLimit.h"
#include "ProofHost.h"
#include "ScopedEnvironment.h"
#include "Watchdog.h"

using namespace KelbryTest;
using namespace std::chrono_literals;
using Kelbry::Player::Test::ScopedEnvironment;
using Events = RecordingListener::Events;

namespace {

const Format Stereo{44100, 1, 2};
constexpr unsigned BlockBytes = 1024 * 4;
// Losses are told within half a second of SDL's report; with a loaded machine and the sanitizers.
constexpr auto NoticeLimit = 5s;

std::uint64_t ByteAt(long long positionUs) {
    return std::uint64_t(positionUs) * Stereo.rate / 1000000 * Stereo.FrameBytes();
}

TEST(DiskLoss, AFullDiskIsToldOnceAndReopeningKeepsFailingQuietly) {
    Watchdog watchdog(60s, "a full disk");
    DiskDevice disk(-1);
    ScopedEnvironment full;
    full.Set("SDL_DISKAUDIOFILE", "/dev/full");
    ProofHost host(Stereo, 44100 * 4, {1024});
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(
        host.listener.WaitForEvents([](const Events& e) { return e.lost > 0; }, NoticeLimit));
    EXPECT_NE(host.listener.Seen().lossReason.find("disk driver"), std::string::npos)
        << host.listener.Seen().lossReason;
    EXPECT_FALSE(host.renderer->IsPlaying());
    const long long lostAt = host.renderer->GetCurrentPosition();
    // Five attempts to open the device again, each failing at its first write: still one loss.
    std::this_thread::sleep_for(2500ms);
    const Events seen = host.listener.Seen();
    EXPECT_EQ(seen.lost, 1);
    EXPECT_EQ(seen.recovered, 0);
    EXPECT_EQ(seen.drained, 0);
    EXPECT_EQ(host.listener.Calls(), 0);
    EXPECT_FALSE(host.renderer->IsPlaying());
    // The clock stands: no attempt took audio with it.
    EXPECT_EQ(host.renderer->GetCurrentPosition(), lostAt);
    host.renderer->Stop();
    host.renderer->Start();
    host.Release();
}

TEST(DiskLoss, ARecoveryWhilePausedStaysPausedAndPlaysOnFromTheCursor) {
    Watchdog watchdog(60s, "a recovery while paused");
    DiskDevice disk(-1);
    ProofHost host(Stereo, 44100 * 3, {1024});
    std::optional<FileSizeLimit> limit(std::in_place, 256 * 1024);
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(
        host.listener.WaitForEvents([](const Events& e) { return e.lost > 0; }, NoticeLimit));
    host.renderer->Stop();
    const long long lostAt = host.renderer->GetCurrentPosition();
    EXPECT_GT(lostAt, 0);
    // The next attempt opens the file again, empty: the device works once more.
    limit.reset();
    ASSERT_TRUE(
        host.listener.WaitForEvents([](const Events& e) { return e.recovered > 0; }, NoticeLimit));
    EXPECT_EQ(host.listener.Seen().recoveredDevice, "");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(host.renderer->IsPlaying());
    EXPECT_EQ(host.renderer->GetCurrentPosition(), lostAt);
    host.renderer->Start();
    EXPECT_TRUE(host.renderer->IsPlaying());
    ASSERT_TRUE(host.WaitForEnd());
    EXPECT_EQ(host.listener.Seen().lost, 1);
    EXPECT_EQ(host.listener.Seen().recovered, 1);
    host.Release();

    // The file holds what played since it was opened again: the stream from the cursor to its
    // end, nothing from before the loss.
    const std::uint64_t cursorByte = ByteAt(lostAt);
    const StreamRun run =
        FindStreamRun(disk.Read(), Stereo.Silence(), host.StreamBytes(), cursorByte - BlockBytes);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.firstByte + run.byteCount, host.StreamBytes());
    EXPECT_GE(run.firstByte, cursorByte);
    // The block in flight when the write failed, and the one the driver's stdio buffer held.
    EXPECT_LE(run.firstByte, cursorByte + 2 * BlockBytes);
}

// Each reopened device writes a block or two and dies again (the file reaches the size limit after
// two), for four seconds; then the limit goes and a device lasts. Whether a pass sees a
// reopened device still playing or already gone again, the host hears of losses and recoveries
// strictly in turn, the last one a recovery, and the stream plays to its end.
TEST(DiskLoss, AReopenedDeviceThatDiesAfterAFewBlocksAlternatesLossAndRecovery) {
    Watchdog watchdog(60s, "a reopened device that dies after a few blocks");
    DiskDevice disk(-1);
    ProofHost host(Stereo, 44100, {1024});
    std::optional<FileSizeLimit> limit(std::in_place, 2 * BlockBytes);
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    ASSERT_TRUE(
        host.listener.WaitForEvents([](const Events& e) { return e.lost > 0; }, NoticeLimit));
    std::this_thread::sleep_for(4s); // eight attempts, each device dying after a block or two
    limit.reset();
    ASSERT_TRUE(host.listener.WaitForEvents(
        [](const Events& e) { return !e.deviceOrder.empty() && e.deviceOrder.back() == 'R'; },
        NoticeLimit));
    ASSERT_TRUE(host.WaitForEnd());
    const std::string order = host.listener.Seen().deviceOrder;
    std::printf("device notices, in order: %s\n", order.c_str());
    EXPECT_EQ(order.find("LL"), std::string::npos) << order;
    EXPECT_EQ(order.find("RR"), std::string::npos) << order;
    EXPECT_EQ(order.front(), 'L') << order;
    EXPECT_EQ(order.back(), 'R') << order;
    EXPECT_TRUE(host.renderer->IsPlaying());
    host.Release();
}

// Losses and recoveries every second or so, while another thread pauses, resumes, seeks, sets the
// volume and asks for the position; then a new stream, then the release. Under ThreadSanitizer
// this checks the device watch against every transport call.
TEST(DiskLoss, TransportCallsAtAnyPointOfLossesAndRecoveriesNeverHang) {
    Watchdog watchdog(90s, "transport during losses");
    DiskDevice disk(-1);
    ProofHost host(Stereo, 44100 * 30, {1024});
    std::optional<FileSizeLimit> limit(std::in_place, 48 * 1024);
    ASSERT_TRUE(host.renderer->Initialize(&host.provider, &host.listener));
    host.renderer->Start();
    std::mt19937 random(12);
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < until) {
        switch (random() % 6) {
        case 0:
            host.renderer->Stop();
            break;
        case 1:
        case 2:
            host.renderer->Start();
            break;
        case 3:
            host.renderer->SetStartingPosition(std::int64_t(random() % 5000) * 1000);
            break;
        case 4:
            host.control->SetVolume(int(random() % 101));
            break;
        default:
            host.renderer->IsPlaying();
            host.renderer->GetCurrentPosition();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    }
    host.renderer->Start();
    ASSERT_TRUE(host.listener.WaitForEvents([](const Events& e) { return e.lost >= 2; }, 20s));
    const Events seen = host.listener.Seen();
    EXPECT_GE(seen.recovered, 1);
    EXPECT_LE(seen.recovered, seen.lost);
    EXPECT_GE(seen.recovered, seen.lost - 1);
    // A new stream while the device may be lost or being opened again.
    ProofHost next(Stereo, 44100 / 2, {700}, host.device);
    limit.reset();
    ASSERT_TRUE(next.renderer->Initialize(&next.provider, &next.listener));
    next.renderer->Start();
    ASSERT_TRUE(next.WaitForEnd());
    next.Release();
    host.Release();
}

} // namespace
