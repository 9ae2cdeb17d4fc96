// A recursive mutex owned by the thread that obtained it, for the mutexes of
// one process. Built on the standard library only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform_internal.h"

namespace platform::detail {

// A free mutex is taken and given back with one atomic operation each; the
// lock and the condition are for threads that have to wait for it.
class LocalMutex final : public MutexObject {
public:
    WaitResult wait(std::uint32_t real_timeout_ms) override;
    bool release() override;

private:
    bool try_take(std::thread::id self);

    std::atomic<std::thread::id> owner_{};  // no id while free
    std::uint32_t depth_ = 0;               // the owner's alone
    std::atomic<std::uint32_t> waiters_{0};
    std::mutex state_mutex_;
    std::condition_variable freed_;
};

}  // namespace platform::detail
