// The host's side of the shared-memory device: the board's segment mapped
// into this process, its window read directly and its slots used for every
// other request.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device_segment.h"
#include "posix_internal.h"

namespace platform::posix {

class SharedDevice {
public:
    // Maps the segment behind `fd` that the board handed over in `session`;
    // nullptr when it is not a segment of the layout this code knows.
    static std::unique_ptr<SharedDevice> map(UniqueFd fd, std::uint32_t session);
    ~SharedDevice();
    SharedDevice(const SharedDevice &) = delete;
    SharedDevice &operator=(const SharedDevice &) = delete;

    // Whether the board still serves the session the segment was had in.
    bool current() const;
    // Answers a single-register read from the window when the board allows
    // it; false when the request must go to the board.
    bool read_window(std::uint32_t code, const void *in, std::uint32_t in_len, void *out, std::uint32_t out_len,
                     std::uint32_t &received) const;
    // One request through a slot, within `limit_ms` of real time; false when
    // the exchange failed (last error set: time-out, or the board ended,
    // which the hang-up of `watched`, the device's socket, also tells).
    bool request(std::uint32_t code, const void *in, std::uint32_t in_len, void *out, std::uint32_t out_len,
                 std::uint32_t limit_ms, int watched, std::int32_t &status, std::uint32_t &received);

private:
    SharedDevice(device_segment::Segment *segment, std::uint32_t session);
    device_segment::Slot *claim_slot(std::uint64_t deadline_ns);
    bool read_wide(std::uint32_t index, std::uint64_t &value) const;

    device_segment::Segment *segment_;
    std::uint32_t session_;
    // What the board published once, checked and kept: the board cannot
    // change it under a request.
    device_segment::BlockLayout block_;
    std::uint32_t read32_codes_[2];
    std::uint32_t read64_code_;
};

}  // namespace platform::posix
