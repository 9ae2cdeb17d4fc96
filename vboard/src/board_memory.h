// The memory of the board's device segment: shared memory that other
// processes may map (POSIX), else the process's own.
#pragma once

#include <memory>

#include "constants.h"
#include "platform/device_segment.h"

namespace vboard {

// The register block record as the board publishes it in its segment. The
// board itself uses this copy: every host may write the segment.
inline constexpr platform::device_segment::BlockLayout kBlockLayout{
    kReqReadBlock32,           kReqWriteBlock32,           kReqReadBlock64,           kReqWriteBlock64,
    constants::kMultiRecordBytes, constants::kMultiValuesOffset, constants::kMultiCountOffset};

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
