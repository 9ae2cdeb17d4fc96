/*
 * Fake clock that installs itself as the platform clock while it exists, and removes itself when
 * destroyed. Time is kept in nanoseconds under guard_. Sleeps and timed-out lock or I/O waits
 * advance it by the full requested time, while the real blocking that each one gets is capped by
 * the options; counters record the sleeps and timeouts so tests can check them. The I/O cap is
 * kept atomically, so a test may change it while the platform reads it.
 */
#include "test_clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qax_test {
namespace {
constexpr std::uint64_t kNanosPerMilli = 1'000'000;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
}  // namespace

TestClock::TestClock() : TestClock(Options{}) {}

// The I/O cap is copied into its own atomic, so set_real_io_wait_cap_ms can change it after
// construction without touching options_.
TestClock::TestClock(Options options) : options_(options), real_io_wait_cap_ms_(options.real_io_wait_cap_ms) { platform::set_clock(this); }

TestClock::~TestClock() { platform::set_clock(nullptr); }

std::uint64_t TestClock::now_ms() const {
    std::lock_guard lock(guard_);
    return now_ns_ / kNanosPerMilli;
}

void TestClock::advance_ms(std::uint64_t ms) {
    std::lock_guard lock(guard_);
    now_ns_ += ms * kNanosPerMilli;
}

std::uint64_t TestClock::slept_ms() const {
    std::lock_guard lock(guard_);
    return slept_ms_;
}

std::uint32_t TestClock::sleep_count() const {
    std::lock_guard lock(guard_);
    return sleeps_;
}

std::uint32_t TestClock::lock_time_outs() const {
    std::lock_guard lock(guard_);
    return lock_time_outs_;
}

std::uint32_t TestClock::io_time_outs() const {
    std::lock_guard lock(guard_);
    return io_time_outs_;
}

// Nanoseconds, paired with a frequency of 10^9: after advance_ms(1500), counter() is
// 1,500,000,000, and dividing by the frequency gives 1.5 s.
std::uint64_t TestClock::counter() {
    std::lock_guard lock(guard_);
    return now_ns_;
}

std::uint64_t TestClock::counter_frequency() { return kNanosPerSecond; }

void TestClock::set_sleep_hook(std::function<void(std::uint32_t)> hook) {
    std::lock_guard lock(guard_);
    sleep_hook_ = std::move(hook);
}

// The hook is copied under the lock and called after the lock is released.
void TestClock::sleep_ms(std::uint32_t ms) {
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard lock(guard_);
        now_ns_ += ms * kNanosPerMilli;
        slept_ms_ += ms;
        ++sleeps_;
        hook = sleep_hook_;
    }
    if (hook) hook(ms);
    // Only the capped part is really slept: with a cap of 0, a 50 ms sleep advances the clock by
    // 50 ms without blocking.
    const std::uint32_t real = std::min(ms, options_.real_sleep_cap_ms);
    if (real > 0) std::this_thread::sleep_for(std::chrono::milliseconds(real));
}

// The floor raises short requests and the cap wins over the floor: a request of 1000 with a cap of
// 20 gives 20.
std::uint32_t TestClock::lock_wait_ms(std::uint32_t requested) {
    return std::min(std::max(requested, options_.real_lock_wait_floor_ms), options_.real_lock_wait_cap_ms);
}

void TestClock::lock_wait_timed_out(std::uint32_t requested) {
    std::lock_guard lock(guard_);
    // The whole requested time is charged, not the time really waited.
    now_ns_ += requested * kNanosPerMilli;
    ++lock_time_outs_;
}

}  // namespace qax_test

namespace qax_test {

// The smaller of the request and the current cap. A cap of platform::kInfinite, as the stall test
// sets, leaves any smaller request unchanged.
std::uint32_t TestClock::io_wait_ms(std::uint32_t requested) {
    return std::min(requested, real_io_wait_cap_ms_.load());
}

void TestClock::set_real_io_wait_cap_ms(std::uint32_t ms) { real_io_wait_cap_ms_.store(ms); }

// As for lock waits, the full requested time is added to the clock and the timeout is counted.
void TestClock::io_wait_timed_out(std::uint32_t requested) {
    std::lock_guard lock(guard_);
    now_ns_ += requested * kNanosPerMilli;
    ++io_time_outs_;
}

}  // namespace qax_test
