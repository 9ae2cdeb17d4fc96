#include "local_mutex.h"

#include <chrono>

namespace platform::detail {

bool LocalMutex::try_take(std::thread::id self) {
    std::thread::id free;
    return owner_.compare_exchange_strong(free, self);
}

WaitResult LocalMutex::wait(std::uint32_t real_timeout_ms) {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread ever writes its own id there.
    if (owner_.load(std::memory_order_relaxed) == self) {
        if (depth_ == UINT32_MAX) {
            set_last_error(kErrorNotEnoughMemory);
            return WaitResult::failed;
        }
        ++depth_;
        return WaitResult::obtained;
    }
    if (!try_take(self)) {
        if (real_timeout_ms == 0) return WaitResult::timed_out;
        // Counted before the last try under the lock: a release that frees
        // the mutex after that try sees the waiter and wakes it.
        waiters_.fetch_add(1);
        bool taken = true;
        {
            std::unique_lock lock(state_mutex_);
            auto take = [this, self] { return try_take(self); };
            if (real_timeout_ms == kInfinite) {
                freed_.wait(lock, take);
            } else {
                taken = freed_.wait_for(lock, std::chrono::milliseconds(real_timeout_ms), take);
            }
        }
        waiters_.fetch_sub(1);
        if (!taken) return WaitResult::timed_out;
    }
    depth_ = 1;
    return WaitResult::obtained;
}

bool LocalMutex::release() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        set_last_error(kErrorNotOwner);
        return false;
    }
    if (--depth_ > 0) return true;
    owner_.store(std::thread::id());
    if (waiters_.load() != 0) {
        // Taken and dropped so that a waiter between its try and its sleep
        // is asleep before it is woken.
        { std::lock_guard lock(state_mutex_); }
        freed_.notify_one();
    }
    return true;
}

}  // namespace platform::detail
