// Mutex semantics within one process, the same for unnamed and named ones:
// recursion, ownership, time-outs through the clock seam, stale handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "temp_run_dir.h"
#include "test_clock.h"

namespace {
using platform::WaitResult;
using Clock = std::chrono::steady_clock;

// Each MutexTest case runs once for each kind.
enum class Kind { unnamed, named };

class MutexTest : public ::testing::TestWithParam<Kind> {
protected:
    // Named ones all use the same name; the fixture's own run directory keeps them apart from
    // other tests.
    platform::MutexHandle make() {
        return GetParam() == Kind::unnamed ? platform::create_mutex() : platform::create_named_mutex("SyncMutex");
    }
    // What another thread gets when it waits for `mutex`.
    static WaitResult wait_elsewhere(platform::MutexHandle mutex, std::uint32_t timeout_ms) {
        WaitResult result = WaitResult::failed;
        std::thread other([&] {
            result = platform::wait_mutex(mutex, timeout_ms);
            if (result == WaitResult::obtained || result == WaitResult::abandoned) platform::release_mutex(mutex);
        });
        other.join();
        return result;
    }
    qax_test::TempRunDir run_dir_;
};

// Two waits by the owner nest. After one release it is still held, so another thread times out.
// After the second release another thread can take it, and by then the main thread no longer owns
// it, so a third release fails with kErrorNotOwner.
TEST_P(MutexTest, IsRecursiveAndFreedByTheLastRelease) {
    qax_test::TestClock clock;
    const platform::MutexHandle mutex = make();
    ASSERT_NE(mutex, platform::kNoMutex);
    EXPECT_EQ(platform::wait_mutex(mutex, 100), WaitResult::obtained);
    EXPECT_EQ(platform::wait_mutex(mutex, 100), WaitResult::obtained);
    EXPECT_TRUE(platform::release_mutex(mutex));
    EXPECT_EQ(wait_elsewhere(mutex, 100), WaitResult::timed_out);  // still held once
    EXPECT_TRUE(platform::release_mutex(mutex));
    EXPECT_EQ(wait_elsewhere(mutex, 100), WaitResult::obtained);
    EXPECT_FALSE(platform::release_mutex(mutex));
    EXPECT_EQ(platform::last_error(), platform::kErrorNotOwner);
    platform::close_mutex(mutex);
}

// The result and error are read inside the other thread, right after its failed release.
TEST_P(MutexTest, OnlyTheOwnerReleases) {
    const platform::MutexHandle mutex = make();
    ASSERT_EQ(platform::wait_mutex(mutex, 100), WaitResult::obtained);
    bool released = true;
    std::uint32_t error = 0;
    std::thread other([&] {
        released = platform::release_mutex(mutex);
        error = platform::last_error();
    });
    other.join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, platform::kErrorNotOwner);
    EXPECT_TRUE(platform::release_mutex(mutex));
    platform::close_mutex(mutex);
}

// With the test clock installed, a 1000 ms wait that cannot succeed times out in under 500 ms of
// real time, and the timeout is counted.
TEST_P(MutexTest, LongWaitReturnsQuicklyUnderTheTestClock) {
    qax_test::TestClock clock;
    const platform::MutexHandle mutex = make();
    ASSERT_EQ(platform::wait_mutex(mutex, 0), WaitResult::obtained);
    const auto start = Clock::now();
    EXPECT_EQ(wait_elsewhere(mutex, 1000), WaitResult::timed_out);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(clock.lock_time_outs(), 1u);
    // lock_wait_timed_out adds the full requested time, so the clock shows at least the 1000 ms
    // asked for.
    EXPECT_GE(clock.now_ms(), 1000u);  // the clock was told the whole wait passed
    platform::release_mutex(mutex);
    platform::close_mutex(mutex);
}

TEST_P(MutexTest, WaiterWakesWhenTheOwnerReleases) {
    const platform::MutexHandle mutex = make();
    ASSERT_EQ(platform::wait_mutex(mutex, 0), WaitResult::obtained);
    std::atomic<bool> waiting{false};
    WaitResult result = WaitResult::failed;
    std::thread other([&] {
        waiting = true;
        result = platform::wait_mutex(mutex, 5000);
        if (result == WaitResult::obtained) platform::release_mutex(mutex);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::release_mutex(mutex);
    other.join();
    EXPECT_EQ(result, WaitResult::obtained);
    platform::close_mutex(mutex);
}

// Threads that keep taking the mutex in turn: one holder at a time, and a
// waiter is woken by the release that frees it (the waits have no time-out,
// so a lost wake-up leaves the test hanging).
TEST_P(MutexTest, ThreadsTakeTurnsWithoutALostWakeUp) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    const platform::MutexHandle mutex = make();
    ASSERT_NE(mutex, platform::kNoMutex);
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> missed{0};
    // A plain int: the final count equals kThreads * kRounds only if the mutex kept every
    // increment exclusive.
    int turns = 0;  // guarded by the mutex
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                if (platform::wait_mutex(mutex, platform::kInfinite) != WaitResult::obtained) {
                    ++missed;
                    continue;
                }
                // If another thread were inside at the same time, the flag would already be true,
                // and the overlap is counted.
                if (inside.exchange(true)) ++overlaps;
                ++turns;
                inside = false;
                platform::release_mutex(mutex);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(turns, kThreads * kRounds);
    platform::close_mutex(mutex);
}

TEST_P(MutexTest, StaleHandlesFailCleanly) {
    const platform::MutexHandle mutex = make();
    platform::close_mutex(mutex);
    const platform::MutexHandle next = make();
    EXPECT_NE(next, mutex);  // handles are never reused
    // The stale handles are: a closed handle, kNoMutex, and a value that was never handed out.
    for (platform::MutexHandle stale : {mutex, platform::kNoMutex, platform::MutexHandle{0xDEAD0000}}) {
        // The error is cleared before each call, so the expected error can only come from that
        // call.
        platform::set_last_error(0);
        EXPECT_EQ(platform::wait_mutex(stale, 10), WaitResult::failed);
        EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
        platform::set_last_error(0);
        EXPECT_FALSE(platform::release_mutex(stale));
        EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
        platform::set_last_error(0);
        platform::close_mutex(stale);
        EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
    }
    platform::close_mutex(next);
}

TEST_P(MutexTest, CloseDuringAWaitOfAnotherThread) {
    // Real lock waits are capped at 200 ms, so the waiter returns even though nothing ever
    // releases the closed mutex.
    qax_test::TestClock clock({.real_sleep_cap_ms = 0, .real_lock_wait_cap_ms = 200});
    const platform::MutexHandle mutex = make();
    ASSERT_EQ(platform::wait_mutex(mutex, 0), WaitResult::obtained);
    std::atomic<bool> waiting{false};
    WaitResult result = WaitResult::failed;
    std::thread other([&] {
        waiting = true;
        result = platform::wait_mutex(mutex, 1000);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::close_mutex(mutex);
    other.join();
    // The waiter whose mutex was closed under it reports a time-out, not a failure.
    EXPECT_EQ(result, WaitResult::timed_out);
    EXPECT_FALSE(platform::release_mutex(mutex));
    EXPECT_EQ(platform::last_error(), platform::kErrorInvalidHandle);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MutexTest, ::testing::Values(Kind::unnamed, Kind::named),
                         [](const auto &kind) { return kind.param == Kind::unnamed ? "Unnamed" : "Named"; });

TEST(NamedMutex, EmptyNameIsRefused) {
    qax_test::TempRunDir run_dir;
    EXPECT_EQ(platform::create_named_mutex(""), platform::kNoMutex);
    EXPECT_EQ(platform::last_error(), platform::kErrorInvalidParameter);
    EXPECT_EQ(platform::create_named_mutex(nullptr), platform::kNoMutex);
}

// Two handles of one name are distinct values for the same mutex. The owner recurses through the
// second handle, while another thread times out on it. A different name, even one with a slash, is
// a separate mutex.
TEST(NamedMutex, HandlesOfOneNameShareTheMutex) {
    qax_test::TempRunDir run_dir;
    const platform::MutexHandle first = platform::create_named_mutex("mutex");
    const platform::MutexHandle second = platform::create_named_mutex("mutex");
    const platform::MutexHandle other_name = platform::create_named_mutex("other/name");
    ASSERT_NE(first, second);
    ASSERT_EQ(platform::wait_mutex(first, 0), WaitResult::obtained);
    EXPECT_EQ(platform::wait_mutex(second, 0), WaitResult::obtained);  // same owner: recursion
    WaitResult through_second = WaitResult::failed;
    WaitResult through_other = WaitResult::failed;
    std::thread contender([&] {
        through_second = platform::wait_mutex(second, 30);
        through_other = platform::wait_mutex(other_name, 30);
        platform::release_mutex(other_name);
    });
    contender.join();
    EXPECT_EQ(through_second, WaitResult::timed_out);
    EXPECT_EQ(through_other, WaitResult::obtained);
    // Both waits by the owner were counted, so both releases are needed and both succeed.
    EXPECT_TRUE(platform::release_mutex(second));
    EXPECT_TRUE(platform::release_mutex(first));
    for (auto handle : {first, second, other_name}) platform::close_mutex(handle);
}

// The same name under two run directories gives two independent mutexes: holding the first does
// not block the second.
TEST(NamedMutex, EachRunDirectoryHasItsOwn) {
    qax_test::TempRunDir first_dir;
    const platform::MutexHandle first = platform::create_named_mutex("SyncMutex");
    qax_test::TempRunDir second_dir;
    const platform::MutexHandle second = platform::create_named_mutex("SyncMutex");
    ASSERT_EQ(platform::wait_mutex(first, 0), WaitResult::obtained);
    WaitResult result = WaitResult::failed;
    std::thread other([&] {
        result = platform::wait_mutex(second, 30);
        platform::release_mutex(second);
    });
    other.join();
    EXPECT_EQ(result, WaitResult::obtained);
    platform::release_mutex(first);
    platform::close_mutex(first);
    platform::close_mutex(second);
}

TEST(NamedMutex, ThreadThatEndsHoldingItLeavesItAbandoned) {
    qax_test::TempRunDir run_dir;
    const platform::MutexHandle mutex = platform::create_named_mutex("mutex");
    // The thread ends while still holding the mutex.
    std::thread holder([&] { platform::wait_mutex(mutex, 0); });
    holder.join();
    // The next waiter gets abandoned and owns the mutex, since its release succeeds. After that
    // release, the mutex is obtained normally.
    EXPECT_EQ(platform::wait_mutex(mutex, 100), WaitResult::abandoned);
    EXPECT_TRUE(platform::release_mutex(mutex));
    EXPECT_EQ(platform::wait_mutex(mutex, 100), WaitResult::obtained);
    platform::release_mutex(mutex);
    platform::close_mutex(mutex);
}

}  // namespace
