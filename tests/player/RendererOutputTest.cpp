// The fast render's source: the renderer's output taken through IAudioRendererOutput. Once
// Detach or Close has returned, nothing reaches the renderer, which its owner then releases.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output/RendererOutput.h"

namespace Kelbry::PlayTest {
namespace {

using namespace std::chrono_literals;
using Play::RendererOutput;
using Play::RenderSource;

// A renderer's output whose TakeOutput can be held inside until the test lets it go.
class HeldOutput final : public Player::IAudioRendererOutput {
public:
    int AddRef() const override { return 1; }
    int GetRefCount() const override { return 1; }
    int Release() const override { return 1; }
    bool SetHostOutput(bool) override { return true; }
    unsigned TakeOutput(void* out, unsigned bytes) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        inside = false;
        std::memset(out, 0x11, bytes);
        return bytes;
    }
    void Hold(bool hold) {
        std::lock_guard<std::mutex> lock(mutex);
        held = hold;
        changed.notify_all();
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return inside; });
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;   // guarded by mutex
    bool inside = false; // guarded by mutex
    int calls = 0;       // guarded by mutex
};

enum class Ending { Detach, Close };

void PrintTo(Ending ending, std::ostream* out) {
    *out << (ending == Ending::Detach ? "Detach" : "Close");
}

class RendererOutputEnd : public testing::TestWithParam<Ending> {};

TEST_P(RendererOutputEnd, WaitsForTheTakeUnderWayAndTakesNothingAfter) {
    HeldOutput renderer;
    RendererOutput source;
    std::vector<unsigned char> bytes(4096);
    EXPECT_EQ(source.Read(bytes.data(), bytes.size()), 0) << "before Attach";
    source.Attach(&renderer);
    EXPECT_EQ(source.Read(bytes.data(), bytes.size()), 4096);

    renderer.Hold(true);
    std::thread reader([&] { source.Read(bytes.data(), bytes.size()); });
    ASSERT_TRUE(renderer.WaitInside());
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        GetParam() == Ending::Detach ? source.Detach() : source.Close();
        ended = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ended) << "returned while a take was inside the renderer";
    renderer.Hold(false);
    ender.join();
    reader.join();
    EXPECT_TRUE(ended);

    const int calls = renderer.Calls();
    EXPECT_EQ(source.Read(bytes.data(), bytes.size()),
              GetParam() == Ending::Detach ? 0 : RenderSource::End);
    EXPECT_EQ(renderer.Calls(), calls) << "a read reached the renderer after it was let go";
}

INSTANTIATE_TEST_SUITE_P(Ways, RendererOutputEnd, testing::Values(Ending::Detach, Ending::Close),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return info.param == Ending::Detach ? "Detach" : "Close";
                         });

} // namespace
} // namespace Kelbry::PlayTest
