// The mutex handles. A handle is a never-reused number looking up a shared
// object, so a stale handle fails cleanly and a wait that is under way keeps
// its object alive while another thread closes the handle.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform_internal.h"

namespace platform {
namespace {

struct Entry {
    MutexHandle handle;
    std::shared_ptr<detail::MutexObject> object;
};

// A process has a few mutexes open and looks one up on every wait and
// release: a vector in handle order (handles are handed out rising) is
// searched without the division a hash table's bucket takes.
struct MutexTable {
    std::mutex guard;
    std::vector<Entry> objects;
    MutexHandle next = 1;

    std::vector<Entry>::iterator locate(MutexHandle handle) {
        auto it = std::lower_bound(objects.begin(), objects.end(), handle,
                                   [](const Entry &entry, MutexHandle h) { return entry.handle < h; });
        return it != objects.end() && it->handle == handle ? it : objects.end();
    }
};

// Never destroyed: a thread left running at exit may still use a handle.
MutexTable &table() {
    static MutexTable *instance = new MutexTable;
    return *instance;
}

MutexHandle add(std::shared_ptr<detail::MutexObject> object) {
    if (!object) return kNoMutex;
    MutexTable &t = table();
    std::lock_guard lock(t.guard);
    const MutexHandle handle = t.next++;
    t.objects.push_back({handle, std::move(object)});
    return handle;
}

std::shared_ptr<detail::MutexObject> find(MutexHandle handle) {
    MutexTable &t = table();
    std::lock_guard lock(t.guard);
    auto it = t.locate(handle);
    if (it == t.objects.end()) return nullptr;
    return it->object;
}

}  // namespace

MutexHandle create_mutex() { return add(detail::make_unnamed_mutex()); }

MutexHandle create_named_mutex(const char *name) {
    if (name == nullptr || *name == '\0') {
        set_last_error(kErrorInvalidParameter);
        return kNoMutex;
    }
    return add(detail::make_named_mutex(name));
}

WaitResult wait_mutex(MutexHandle mutex, std::uint32_t timeout_ms) {
    {
        // A mutex that is free is taken at once, while the table's lock keeps
        // its object; only a wait that may block holds a reference of its own.
        MutexTable &t = table();
        std::lock_guard lock(t.guard);
        auto it = t.locate(mutex);
        if (it == t.objects.end()) {
            set_last_error(kErrorInvalidHandle);
            return WaitResult::failed;
        }
        const std::uint32_t error_before = last_error();
        const WaitResult at_once = it->object->wait(0);
        if (at_once != WaitResult::timed_out) return at_once;
        set_last_error(error_before);  // the try is not the caller's wait
    }
    std::shared_ptr<detail::MutexObject> object = find(mutex);
    if (!object) {
        set_last_error(kErrorInvalidHandle);
        return WaitResult::failed;
    }
    if (timeout_ms == kInfinite) return object->wait(kInfinite);
    Clock &time = clock();
    std::uint32_t real = time.lock_wait_ms(timeout_ms);
    if (real == kInfinite) real = kInfinite - 1;  // a bounded wait stays bounded
    const WaitResult result = object->wait(real);
    if (result == WaitResult::timed_out) time.lock_wait_timed_out(timeout_ms);
    return result;
}

bool release_mutex(MutexHandle mutex) {
    // A release never blocks: it is made under the table's lock.
    MutexTable &t = table();
    std::lock_guard lock(t.guard);
    auto it = t.locate(mutex);
    if (it == t.objects.end()) {
        set_last_error(kErrorInvalidHandle);
        return false;
    }
    return it->object->release();
}

void close_mutex(MutexHandle mutex) {
    std::shared_ptr<detail::MutexObject> removed;
    {
        MutexTable &t = table();
        std::lock_guard lock(t.guard);
        auto it = t.locate(mutex);
        if (it == t.objects.end()) {
            set_last_error(kErrorInvalidHandle);
            return;
        }
        removed = std::move(it->object);
        t.objects.erase(it);
    }
    // The object goes when the last wait on it has returned.
}

}  // namespace platform
