// Reference counts shared by many threads: the object goes exactly once, after every holder's
// writes.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "engine/RefCountImpl.h"
#include "interfaces/IRefCountable.h"

namespace Kelbry {
namespace {

constexpr int Holders = 8;

struct Outcome {
    int destructions = 0;
    int marksSeen = 0;
};

// Each holder writes its own mark before letting go; the destructor, run by whichever thread
// releases last, reads them all. A release without acquire-release ordering makes that a race.
class Counted final : public virtual IRefCountable {
public:
    explicit Counted(Outcome& outcome) : outcome(outcome) {}

    int AddRef() const override { return refCount.AddRefImpl(); }
    int GetRefCount() const override { return refCount.GetRefCountImpl(); }
    int Release() const override {
        const int count = refCount.ReleaseImpl();
        if (count == 0) {
            delete this;
        }
        return count;
    }

    std::array<int, Holders> marks{};

private:
    ~Counted() override {
        ++outcome.destructions;
        for (int mark : marks) {
            outcome.marksSeen += mark;
        }
    }

    RefCountImpl refCount;
    Outcome& outcome;
};

TEST(RefCount, SharedAcrossThreadsTheObjectGoesOnce) {
    constexpr int Rounds = 20000;
    Outcome outcome;
    {
        boost::intrusive_ptr<Counted> object(new Counted(outcome));
        ASSERT_EQ(1, object->GetRefCount());
        std::vector<std::thread> threads;
        for (int h = 0; h < Holders; ++h) {
            threads.emplace_back([h, held = object]() mutable {
                for (int i = 0; i < Rounds; ++i) {
                    boost::intrusive_ptr<Counted> copy = held;
                    copy->AddRef();
                    copy->Release();
                }
                held->marks[h] = 1;
                held.reset();
            });
        }
        // The creator lets go first, so the last release happens on one of the holders.
        object.reset();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(1, outcome.destructions);
    EXPECT_EQ(Holders, outcome.marksSeen);
}

} // namespace
} // namespace Kelbry
