#include "direct_requests.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "board_impl.h"

namespace vboard {

VirtualBoard::DirectReply answer_direct(BoardCore &board, std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::span<std::uint8_t> output) {
    VirtualBoard::DirectReply reply;
    if (input.size() > constants::kMaxRequestInput) {
        // Longer than any request: refused, as the device server refuses it.
        reply.status = constants::kErrorInvalidParameter;
        return reply;
    }
    const auto declared = static_cast<std::uint32_t>(std::min<std::size_t>(output.size(), UINT32_MAX));
    std::lock_guard lock(board.mutex);
    // The handlers may write up to the largest reply whatever the capacity
    // (a parameter request reports 16 bytes into no buffer), so they write
    // into the board's own room of that size. Never the caller's buffer,
    // which may be the input too (as with buffered I/O control). The room is
    // the board's, not the thread's: a thread_local object with a destructor
    // is destroyed at thread exit after the MinGW runtime has freed its
    // storage. As the device server does, only the capacity is zeroed, so
    // that a request costs what its reply holds.
    std::vector<std::uint8_t> &room = board.direct_room;
    if (room.size() < constants::kMaxRequestInput) room.resize(constants::kMaxRequestInput);
    const std::size_t capacity = std::min(output.size(), room.size());
    std::fill_n(room.begin(), capacity, std::uint8_t{0});
    const RequestOutcome outcome = board.handle_request(code, input, declared, room);
    reply.answered = outcome.delivery != RequestOutcome::Delivery::none;
    reply.over_reported = outcome.delivery == RequestOutcome::Delivery::over_report;
    reply.status = outcome.status;
    reply.reported = outcome.reported;
    std::copy_n(room.begin(), std::min<std::size_t>(capacity, outcome.reported), output.begin());
    return reply;
}

}  // namespace vboard
