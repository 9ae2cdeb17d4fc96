// The memory of the board's device segment: shared memory that other
// processes may map (POSIX), else the process's own.
#pragma once

#include <memory>

#include "platform/device_segment.h"

namespace vboard {

class BoardMemory {
public:
    // Never null: without shared memory the segment is the process's own.
    static std::unique_ptr<BoardMemory> create();
    ~BoardMemory();
    BoardMemory(const BoardMemory &) = delete;
    BoardMemory &operator=(const BoardMemory &) = delete;

    platform::device_segment::Segment &segment() { return *segment_; }
    // The descriptor that other processes map, -1 when not shared.
    int descriptor() const { return descriptor_; }

private:
    BoardMemory() = default;
    platform::device_segment::Segment *segment_ = nullptr;
    int descriptor_ = -1;
    bool mapped_ = false;
};

}  // namespace vboard
