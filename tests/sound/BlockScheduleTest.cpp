// The device's block schedule against a model of a sound server: blocks due one block apart, each
// taken at the first moment after it is due that the server's sink asks for bytes (it asks in
// pieces of its own), a little later still when the machine is busy. The schedule never puts a
// block's moment before the moment it was truly due, and once it has seen a few blocks it puts it
// within the step by which the pieces and the blocks slide past each other; the recent lateness
// it tells (how long the clock may run on while the next block is awaited) is never more than a
// piece and the machine's delay.
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Player/Renderers/AudioRendererSDL/BlockSchedule.h"

using namespace Kelbry::Player;

namespace {

struct ServerCase {
    const char* name;
    unsigned blockFrames;
    std::uint32_t rate;
    std::int64_t pieceUs;     // the sink asks for bytes every pieceUs
    std::int64_t lateBound;   // as the sound buffer sets it: a quarter of the driver's queue
    std::int64_t jitterUs;    // a busy machine: up to this much later again
    std::int64_t settledUs;   // the most a block's moment may be put after its truth, settled
    std::int64_t silenceAtUs; // the server runs dry here for 300 ms and plays silence (0: never)
};

void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.name;
}

// The truth of block k, in microseconds: due at 1 s + k blocks, shifted by the silence once the
// server has run dry.
struct Truth {
    const ServerCase& c;
    std::int64_t Due(std::uint64_t k, bool afterSilence) const {
        const std::int64_t due = 1000000 + std::int64_t(k * c.blockFrames * 1000000 / c.rate);
        return afterSilence ? due + 300000 : due;
    }
    // The first moment the sink asks, at or after `due`.
    std::int64_t Comes(std::int64_t due) const {
        const std::int64_t phase = 3217; // the sink's pieces began here
        const std::int64_t pieces = (due - phase + c.pieceUs - 1) / c.pieceUs;
        return phase + pieces * c.pieceUs;
    }
};

class BlockScheduleServers : public ::testing::TestWithParam<ServerCase> {};

TEST_P(BlockScheduleServers, NeverEarlierThanTheTruthAndCloseToItOnceSettled) {
    const ServerCase& c = GetParam();
    const Truth truth{c};
    BlockSchedule schedule(c.blockFrames, c.rate, c.lateBound);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> jitter(0, c.jitterUs);
    bool afterSilence = false;
    std::uint64_t settledFrom = BlockSchedule::Window;
    std::int64_t worstLead = 0; // how far a moment was put before its truth
    std::int64_t worstLag = 0;  // how far after, once settled
    std::int64_t mostRecent = 0;
    for (std::uint64_t k = 0; k < 200; ++k) {
        std::int64_t due = truth.Due(k, afterSilence);
        if (c.silenceAtUs != 0 && !afterSilence && due >= c.silenceAtUs) {
            // Nothing was asked for while the server ran dry; the blocks' moments move on.
            afterSilence = true;
            due = truth.Due(k, true);
            settledFrom = k + BlockSchedule::Window;
        }
        const std::int64_t came = truth.Comes(due) + jitter(random);
        const BlockSchedule::Lateness lateness = schedule.Note(came, k == 0);
        const std::int64_t put = came - lateness.block;
        mostRecent = std::max(mostRecent, lateness.recent);
        worstLead = std::max(worstLead, due - put);
        if (k >= settledFrom) {
            worstLag = std::max(worstLag, put - due);
        }
    }
    EXPECT_LE(worstLead, 1) << "a block's moment put before it was due (rounding aside)";
    EXPECT_LE(worstLag, c.settledUs);
    EXPECT_LE(mostRecent, c.pieceUs + c.jitterUs);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BlockScheduleServers,
    ::testing::Values(
        // 100 ms blocks under a 500 ms buffer: a null sink asks in 50 ms pieces, so a block comes
        // 0 to 50 ms late, and the lateness moves by 7.1 ms from one block to the next.
        ServerCase{"HundredMsBlocksUnderALongBuffer", 4096, 44100, 50000, 125000, 0, 7200, 0},
        ServerCase{"TheSameOnABusyMachine", 4096, 44100, 50000, 125000, 2000, 9200, 0},
        // The sink's pieces nearly divide the block: the lateness hardly moves, and the schedule
        // can do no better than the least of it, within a piece.
        ServerCase{"PiecesThatNearlyDivideTheBlock", 4096, 192000, 5000, 5333, 300, 5300, 0},
        ServerCase{"FortySixMsBlocksOneBlockQueued", 2048, 44100, 11610, 11610, 300, 11600, 0},
        // The server runs dry and plays 300 ms of silence: every later block is due that much
        // later, which the next block's coming shows (it is later than any piece could make it).
        ServerCase{"AServerThatRanDry", 4096, 44100, 50000, 125000, 500, 7700, 4000000},
        ServerCase{"AServerThatRanDryUnderOneBlock", 2048, 44100, 11610, 11610, 300, 11600,
                   4000000}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// A block that waited for its bytes, or followed blocks not noted, begins a new schedule: it
// counts as on time, and the next ones are measured from it.
TEST(BlockSchedule, ARestartCountsAsOnTimeAndTheNextBlocksFollowIt) {
    const std::int64_t block = 100000; // 4410 frames at 44.1 kHz
    BlockSchedule schedule(4410, 44100, 125000);
    const struct {
        std::int64_t at;
        bool restart;
        BlockSchedule::Lateness expected;
    } blocks[] = {
        {1000000, true, {0, 0}},
        {1000000 + block + 20000, false, {20000, 20000}},
        // 60 ms late on the schedule, but it waited for its bytes.
        {1000000 + 2 * block + 60000, true, {0, 0}},
        {1000000 + 3 * block + 70000, false, {10000, 10000}},
        {1000000 + 4 * block + 60000, false, {0, 10000}},
        // Later than a quarter of the queue on the schedule: the server may have run dry.
        {1000000 + 5 * block + 200000, false, {0, 0}},
        {1000000 + 6 * block + 200000, false, {0, 0}},
    };
    for (const auto& b : blocks) {
        const BlockSchedule::Lateness lateness = schedule.Note(b.at, b.restart);
        EXPECT_EQ(lateness.block, b.expected.block) << "the block at " << b.at;
        EXPECT_EQ(lateness.recent, b.expected.recent) << "the block at " << b.at;
    }
}

} // namespace
