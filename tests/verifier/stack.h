// The whole road an application takes, in one process and in simulated
// time: a run directory, the card server serving the verifier's machine,
// a virtual board installed as the platform's devices (each driver request
// answered at once on the calling thread), the board's channel queues,
// motion and I/O models, and the motion interface opened over them with
// its poll thread stopped, so that the verifier steps the poll passes and
// the board's cycles itself. Every channel command the host sends is seen
// by a tap on the device seam before the board answers it.
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_clock.h"
#include "vboard/vboard.h"

namespace vboard {
class ChannelQueues;
class CommandLists;
class MotionModel;
class IoImage;
}  // namespace vboard
namespace qax_test {
class VirtualBoardRun;
class CardhostRun;
}  // namespace qax_test

namespace pathcheck {

// One channel command the board accepted, as words.
struct SentCommand {
    int link = 0;  // link channel 2..10: path channels 0..3 on 2..5, command lists 0..3 on 7..10
    std::vector<std::uint32_t> words;
};
inline constexpr int kFirstPathLink = 2;
inline constexpr int kFirstListLink = 7;

class Stack final : public platform::Devices {
public:
    Stack();
    ~Stack() override;
    Stack(const Stack &) = delete;
    Stack &operator=(const Stack &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    vboard::VirtualBoard &board() { return *board_; }
    vboard::ChannelQueues &queues() { return *queues_; }
    vboard::CommandLists &lists() { return *lists_; }
    qax_test::TestClock &clock() { return *clock_; }

    // Takes the commands accepted since the last call.
    std::vector<SentCommand> take_sent();
    // Sets the cycle period the board reports and has the library read it.
    bool set_cycle_period_us(std::uint32_t us);
    // The board's position of axis number `axis` in counts.
    std::int64_t position(std::uint32_t axis) const;

    // platform::Devices
    std::unique_ptr<platform::DeviceInfoSet> list(const char *class_guid) override;
    platform::DeviceHandle open(const std::string &path) override;
    bool io_control(platform::DeviceHandle device, std::uint32_t code, const void *in, std::uint32_t in_len, void *out,
                    std::uint32_t out_len, std::uint32_t *returned) override;
    void close(platform::DeviceHandle device) override;

private:
    std::unique_ptr<qax_test::TestClock> clock_;
    std::unique_ptr<qax_test::VirtualBoardRun> run_;
    std::unique_ptr<qax_test::CardhostRun> server_;
    vboard::VirtualBoard *board_ = nullptr;
    std::unique_ptr<vboard::ChannelQueues> queues_;
    std::unique_ptr<vboard::CommandLists> lists_;
    std::unique_ptr<vboard::MotionModel> motion_;
    std::unique_ptr<vboard::IoImage> io_;
    std::mutex tap_lock_;
    std::vector<SentCommand> sent_;
    std::mutex open_lock_;  // opens and closes; a request only reads open_
    platform::DeviceHandle next_ = 1;
    std::atomic<platform::DeviceHandle> open_{platform::kInvalidDevice};
    bool initialised_ = false;
    std::string error_;
};

}  // namespace pathcheck
