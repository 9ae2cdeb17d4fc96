/*
 * Puts the device segment in POSIX shared memory when it can be created and mapped, and otherwise
 * in a value-initialised object of the process's own; mapped_ tells the destructor which of the
 * two to undo.
 */
#include "board_memory.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vboard {

using platform::device_segment::Segment;

std::unique_ptr<BoardMemory> BoardMemory::create() {
    std::unique_ptr<BoardMemory> memory(new BoardMemory);
#ifndef _WIN32
    const int fd = platform::posix::create_shared_memory(sizeof(Segment));
    if (fd >= 0) {
        if (void *address = platform::posix::map_shared_memory(fd, sizeof(Segment))) {
            memory->segment_ = static_cast<Segment *>(address);  // zero-filled
            memory->descriptor_ = fd;
            memory->mapped_ = true;
            return memory;
        }
        ::close(fd);
    }
#endif
    // Reached on Windows or when creating or mapping failed; descriptor_ stays -1, so descriptor()
    // reports the segment as not shared.
    memory->segment_ = new Segment{};
    return memory;
}

BoardMemory::~BoardMemory() {
#ifndef _WIN32
    if (mapped_) {
        platform::posix::unmap_shared_memory(segment_, sizeof(Segment));
        ::close(descriptor_);
        return;
    }
#endif
    delete segment_;
}

}  // namespace vboard
