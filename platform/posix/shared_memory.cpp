// Shared memory and futex waits for the shared-memory device.
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/device_segment.h"

namespace platform::posix {
namespace {
// Splits a millisecond timeout into the seconds and nanoseconds of a timespec: 2500 ms gives 2 s
// and 500 * 1000000 ns.
constexpr long kNanosPerMilli = 1000000;
constexpr long kMillisPerSecond = 1000;
}  // namespace

// Returns false only when the wait ran out its time. A wake, a word that already differs from
// `expected`, or an interrupted wait all give true, so the caller must test the word again.
bool futex_wait(std::atomic<std::uint32_t> &word, std::uint32_t expected, std::uint32_t timeout_ms) {
    const timespec limit{static_cast<time_t>(timeout_ms / kMillisPerSecond),
                         static_cast<long>(timeout_ms % kMillisPerSecond) * kNanosPerMilli};
    // Not the private form: the word may be shared with another process.
    const long result = syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT, expected, &limit,
                                nullptr, 0);
    // errno is read only when the call failed, because a result of 0 short-circuits first.
    return result == 0 || errno != ETIMEDOUT;
}

void futex_wake(std::atomic<std::uint32_t> &word) {
    // 1 << 30 as the wake count lets every waiter on the word go, not just one.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE, 1 << 30, nullptr, nullptr, 0);
}

int create_shared_memory(std::size_t bytes) {
    const int fd = memfd_create("qax-device", MFD_CLOEXEC);
    if (fd < 0) return -1;
    // errno is saved across close() so the caller sees why ftruncate failed, not the result of
    // close().
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void *map_shared_memory(int fd, std::size_t bytes) {
    void *address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // mmap signals failure with MAP_FAILED, not null, so it is turned into nullptr for callers.
    return address == MAP_FAILED ? nullptr : address;
}

void unmap_shared_memory(void *address, std::size_t bytes) {
    if (address != nullptr) munmap(address, bytes);
}

// Pause hint for busy-wait loops. On architectures other than these it does nothing.
void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace platform::posix
