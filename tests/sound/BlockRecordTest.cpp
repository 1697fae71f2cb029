// The last block's record alone: every read gives one whole block's record, and no reader ever
// waits for the writer, even one that runs at a real-time priority on the writer's CPU and so
// keeps the writer from finishing a record it was preempted in.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Player/Renderers/AudioRendererSDL/BlockRecord.h"

using namespace Kelbry::Player;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The writer records block n with the cursor 7n, the time 11n, the lateness 13n and the recent
// lateness 17n: a read that mixes two records shows.
bool Whole(const SoundBlockTiming& block) {
    return block.cursor == unsigned(block.blocks * 7) &&
           block.takenAt == std::int64_t(block.blocks * 11) &&
           block.lateBy == std::int64_t(block.blocks * 13) &&
           block.recentLateness == std::int64_t(block.blocks * 17);
}

void PublishNext(BlockRecord& record, std::uint64_t& written) {
    ++written;
    record.Publish(unsigned(written * 7), std::int64_t(written * 11), std::int64_t(written * 13),
                   std::int64_t(written * 17));
}

// A writer that publishes one record after another, as fast as it can, until it is destroyed.
struct BusyWriter {
    BusyWriter()
        : thread([this] {
              std::uint64_t written = 0;
              while (!done) {
                  PublishNext(record, written);
              }
          }) {}
    ~BusyWriter() { Stop(); }
    void Stop() {
        done = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    BlockRecord record;
    std::atomic<bool> done{false};
    std::thread thread;
};

TEST(BlockRecord, NothingBeforeTheFirstBlockThenTheLastOne) {
    BlockRecord record;
    SoundBlockTiming block{99, 99, 99};
    EXPECT_FALSE(record.Read(&block));
    EXPECT_EQ(block.blocks, 99u);
    std::uint64_t written = 0;
    for (int n = 1; n <= 3; ++n) {
        PublishNext(record, written);
        ASSERT_TRUE(record.Read(&block));
        EXPECT_EQ(block.blocks, std::uint64_t(n));
        EXPECT_TRUE(Whole(block));
    }
}

TEST(BlockRecord, ReadersBesideABusyWriterGetWholeRecordsInOrder) {
    BusyWriter writer;
    BlockRecord& record = writer.record;
    std::vector<std::thread> readers;
    std::atomic<int> broken{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::uint64_t last = 0;
            for (int i = 0; i < 200000; ++i) {
                SoundBlockTiming block{};
                if (!record.Read(&block)) {
                    continue;
                }
                broken += !Whole(block) || block.blocks < last;
                last = block.blocks;
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    writer.Stop();
    EXPECT_EQ(broken, 0);
}

// A reader at SCHED_FIFO on the writer's CPU preempts the writer wherever it is, between its
// stores too, and the writer (SCHED_OTHER) runs again only once the reader sleeps. A reader that
// waited for the writer to finish would wait for ever: a watchdog on another CPU takes its
// priority away after StuckAfter, and counts the reads that needed that.
TEST(BlockRecord, AReaderAtRealTimePriorityOnTheWritersCpuNeverWaitsForIt) {
    const unsigned cpus = std::thread::hardware_concurrency();
    if (cpus < 2) {
        GTEST_SKIP() << "one CPU: no CPU left for the watchdog";
    }
    constexpr int SharedCpu = 0;
    constexpr auto StuckAfter = 200ms;
    cpu_set_t shared;
    CPU_ZERO(&shared);
    CPU_SET(SharedCpu, &shared);
    cpu_set_t others;
    CPU_ZERO(&others);
    for (unsigned cpu = 1; cpu < cpus; ++cpu) {
        CPU_SET(cpu, &others);
    }
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(others), &others), 0);

    BusyWriter writer;
    BlockRecord& record = writer.record;
    pthread_setaffinity_np(writer.thread.native_handle(), sizeof(shared), &shared);

    std::atomic<int> permitted{-1};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::atomic<Clock::rep> readingSince{0}; // 0 between reads
    std::thread reader([&] {
        pthread_setaffinity_np(pthread_self(), sizeof(shared), &shared);
        sched_param param{};
        param.sched_priority = 1;
        permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 ? 1 : 0;
        if (permitted == 0) {
            return;
        }
        for (int i = 0; i < 2000; ++i) {
            // Lets the writer run, and wakes it up somewhere in its loop.
            std::this_thread::sleep_for(100us);
            readingSince = Clock::now().time_since_epoch().count();
            SoundBlockTiming block{};
            if (record.Read(&block)) {
                broken += !Whole(block);
            }
            readingSince = 0;
            ++reads;
        }
    });
    int stuck = 0;
    const auto deadline = Clock::now() + 30s;
    while (permitted != 0 && reads < 2000 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        const Clock::rep since = readingSince;
        if (since != 0 && Clock::now() - Clock::time_point(Clock::duration(since)) > StuckAfter) {
            ++stuck;
            sched_param param{};
            pthread_setschedparam(reader.native_handle(), SCHED_OTHER, &param);
            break;
        }
    }
    reader.join();
    writer.Stop();
    if (permitted == 0) {
        GTEST_SKIP() << "no real-time priority for this process (CAP_SYS_NICE or RLIMIT_RTPRIO)";
    }
    EXPECT_EQ(stuck, 0) << "a reader waited for the writer it had preempted";
    EXPECT_EQ(broken, 0);
}

} // namespace
