// Serves the request slots of the board's device segment: one thread takes
// posted requests, spinning while they keep coming and sleeping on the
// segment's doorbell once they stop, so that an idle board costs no CPU.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "platform/device_segment.h"

namespace vboard {

struct BoardCore;

// Room for one request and its reply, kept for the server's life.
struct SlotBuffers {
    SlotBuffers();
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    // How far earlier requests filled the input's index and value regions:
    // a block record's entries beyond its count read as zeros, as in the
    // whole record the host's library fills.
    std::uint32_t index_extent = 0;
    std::uint32_t value_extent = 0;
};

// Runs the request in `slot` (state serving) against the board: reads what
// the slot's form and count say and nothing more, and writes the reply.
// Returns the state the slot ends in: done, or silent for a reply that
// never completes.
platform::device_segment::SlotState serve_slot(BoardCore &board, platform::device_segment::Slot &slot,
                                               SlotBuffers &buffers);

class SlotServer {
public:
    explicit SlotServer(BoardCore &board);
    ~SlotServer();  // stops serving; hosts that wait are told
    SlotServer(const SlotServer &) = delete;
    SlotServer &operator=(const SlotServer &) = delete;

private:
    void run();
    bool serve_posted(bool &woke_host);
    bool any_posted() const;
    void reclaim_lost_slots();

    BoardCore &board_;
    platform::device_segment::Segment &segment_;
    SlotBuffers buffers_;
    std::atomic<bool> stopping_{false};
    bool realtime_ = false;  // the serving thread's own
    std::thread thread_;
};

}  // namespace vboard
