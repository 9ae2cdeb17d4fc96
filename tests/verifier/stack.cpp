/*
 * Builds the whole in-process stack the verifier runs on and serves as the platform's device layer
 * for it. The constructor brings up the run directory, card server and board models in order,
 * resets the library's global channel and axis state, registers itself as the devices, calls
 * QAX_Init and turns on every drive axis while sleeps advance the board. Any failure leaves a
 * message in error_ and stops there. Device requests pass through list, open, io_control and
 * close: one interface path and one open handle at a time. Each channel command the board accepts
 * is copied into sent_ under tap_lock_ for take_sent to hand out. The destructor closes the
 * library even if it was left half open, and resets the global state so the next Stack starts
 * alike.
 */
#include "stack.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "buffered/channel.h"
#include "buffered/node_builders.h"
#include "buffered/poll_thread.h"
#include "core/axis_state.h"
#include "core/connection.h"
#include "cardhost_fixture.h"
#include "core/startup.h"
#include "machine.h"
#include "motionapi.h"
#include "vboard/channel_queues.h"
#include "vboard/command_lists.h"
#include "vboard/io_image.h"
#include "vboard/motion_model.h"
#include "virtual_board_fixture.h"

namespace pathcheck {
namespace {

// The only path list reports and open accepts; open refuses any other path with file-not-found.
constexpr char kInterfacePath[] = "in-process/verifier-board";
constexpr std::uint32_t kRegCyclePeriodUs = 1000;
// position reads axis a's 64-bit register at kRegAxisBlock + kAxisBlockStride * (a - 1), so axis 3
// sits at 8736 + 30 = 8766.
constexpr std::uint32_t kRegAxisBlock = 8736;
constexpr std::uint32_t kAxisBlockStride = 15;
// PathLinkOf scans links 2..10, so command-list links 7..10 are tapped as well as path links.
constexpr int kLastLink = 10;

// The path link a request code is a channel command of, 0 for none; the
// codes are asked once, as every request of a run is looked up.
int PathLinkOf(std::uint32_t code) {
    // Built on the first call only, as a function-local static, and indexed by link. Slots below
    // kFirstPathLink stay 0 but are never compared.
    static const auto codes = [] {
        std::array<std::uint32_t, kLastLink + 1> table{};
        for (int link = kFirstPathLink; link <= kLastLink; ++link) table[link] = vboard::channel_request_code(link);
        return table;
    }();
    // The first match wins, so if two links shared a code the lower one would be reported.
    for (int link = kFirstPathLink; link <= kLastLink; ++link) {
        if (codes[static_cast<std::size_t>(link)] == code) return link;
    }
    return 0;
}

class Interfaces final : public platform::DeviceInfoSet {
public:
    explicit Interfaces(bool present) : present_(present) {}
    // There is exactly one interface, at index 0, and only when the set was made present. Every
    // other index reports no_more_items and sets that last error, which ends an enumeration loop.
    Enum enumerate(std::uint32_t index) override {
        if (present_ && index == 0) return Enum::ok;
        platform::set_last_error(platform::kErrorNoMoreItems);
        return Enum::no_more_items;
    }
    bool interface_path(std::uint32_t index, std::string &path) override { return give(index, path); }
    bool device_description(std::uint32_t index, std::string &text) override { return give(index, text); }

private:
    bool give(std::uint32_t index, std::string &text) const {
        if (!present_ || index != 0) {
            platform::set_last_error(platform::kErrorNoMoreItems);
            return false;
        }
        text = kInterfacePath;
        return true;
    }
    bool present_;
};

// What loading the library anew would give: channel objects as they are
// constructed (a start keeps some of their state) and no single axis
// attached to any group, so that every stack starts alike.
void FreshLibraryState() {
    // Free and then Init each channel's executor, so it matches a newly constructed one. The axis
    // stores clear the in-channel flag and the owner, and every group's single axis goes back to
    // 0.
    for (McChannel &c : g_Channels) {
        McChannelExecutorFree(c);
        McChannelExecutorInit(c);
    }
    for (McAxisRecord &axis : g_AxisRecords) {
        axis.inChannel.store(0);
        axis.ownerChannel.store(kNoChannel);
    }
    for (auto &single : g_GroupSingleAxis) single.store(0);
}

qax_test::TestClock::Options ClockOptions() {
    qax_test::TestClock::Options options;
    options.real_sleep_cap_ms = 0;
    // The card server answers from threads of its own: on a busy machine a
    // lock it holds may take real time.
    options.real_lock_wait_cap_ms = 100;
    return options;
}

}  // namespace

Stack::Stack() : clock_(std::make_unique<qax_test::TestClock>(ClockOptions())) {
    vboard::Options options;
    options.record_requests = false;  // the tap sees what the verifier needs
    run_ = std::make_unique<qax_test::VirtualBoardRun>(qax_test::VirtualBoardRun::Board::absent, options);
    if (!run_->ok()) {
        error_ = "no run directory";
        return;
    }
    board_ = &run_->board();
    qax_test::CardhostOptions server_options;
    server_options.use_current_run_dir = true;
    server_options.config_text = MachineConfig();
    server_ = std::make_unique<qax_test::CardhostRun>(server_options);
    if (!server_->ok()) {
        error_ = "card server: " + server_->error();
        return;
    }
    queues_ = std::make_unique<vboard::ChannelQueues>(*board_);
    lists_ = std::make_unique<vboard::CommandLists>(*board_);
    lists_->set_io_slaves(MachineIoSlaves());
    motion_ = std::make_unique<vboard::MotionModel>(*board_);
    io_ = std::make_unique<vboard::IoImage>(*board_, MachineIoSlaves());
    // A channel output command is written into the I/O image as that slave object's value.
    queues_->set_output_hook([this](vboard::VirtualBoard::Registers &registers, const vboard::ChannelOutput &output) {
        io_->set_output(registers, output.slave, output.object, output.value);
    });
    // Every group of every bank gets its axes as zero-based indices (axis numbers start at 1,
    // hence a - 1). The channel queues and the command lists get the same indices.
    for (std::uint32_t g = 1; g <= kBanks * kGroupsPerBank; ++g) {
        std::vector<std::uint32_t> indices;
        for (std::uint32_t a : GroupAxes(g)) indices.push_back(a - 1);
        queues_->set_group_axes(g, indices);
        lists_->set_group_axes(g, indices);
    }
    // Runs before QAX_Init, so start-up sees constructed channels whatever an earlier Stack in
    // this process left.
    FreshLibraryState();
    // From here on the library's device calls land on this object's list, open, io_control and
    // close.
    platform::set_devices(this);
    // The servo-on waits see their board cycles.
    const std::thread::id self = std::this_thread::get_id();
    // Only sleeps on the constructing thread advance the board, by the milliseconds slept, so the
    // card server's own threads leave board time alone. The hook is cleared again once every axis
    // is on.
    clock_->set_sleep_hook([this, self](std::uint32_t ms) {
        if (std::this_thread::get_id() == self) board_->advance(ms);
    });
    const int opened = QAX_Init();
    if (opened != 0) {
        error_ = "QAX_Init gave " + std::to_string(opened);
        return;
    }
    // Set as soon as QAX_Init succeeds, so the destructor still closes the library if a servo-on
    // below fails.
    initialised_ = true;
    McStopPollThread();  // the verifier runs the passes
    for (std::uint32_t a = 1; a <= kDriveAxes; ++a) {
        const int on = QAX_SRVONAxis(static_cast<int>(a), 1);
        if (on != 0) {
            error_ = "servo on of axis " + std::to_string(a) + " gave " + std::to_string(on);
            return;
        }
    }
    clock_->set_sleep_hook({});
    // Drops the commands sent during start-up, so the first take_sent holds only the program's
    // own.
    take_sent();
}

Stack::~Stack() {
    // Cleared first so that no sleep during teardown touches the board.
    if (clock_) clock_->set_sleep_hook({});
    // Also after a failed start-up that left the library half open.
    if (initialised_ || g_InitCount.load() != 0 || McPollThreadRunning()) {
        // An exit whose board command fails leaves the library open: closed
        // then without the command, as a process without write permission.
        if (QAX_Exit() != 0) {
            g_bWritePermission.store(0);
            QAX_Exit();
        }
    }
    // The models go before the server and the run, because the run owns the board they refer to;
    // the clock goes last.
    platform::set_devices(nullptr);
    FreshLibraryState();
    queues_.reset();
    lists_.reset();
    io_.reset();
    motion_.reset();
    server_.reset();
    run_.reset();
    clock_.reset();
}

std::vector<SentCommand> Stack::take_sent() {
    // Swapping under the lock hands out everything pushed so far and leaves sent_ empty. A command
    // from a concurrent io_control lands in this batch or the next, never in both.
    std::lock_guard lock(tap_lock_);
    std::vector<SentCommand> taken;
    taken.swap(sent_);
    return taken;
}

bool Stack::set_cycle_period_us(std::uint32_t us) {
    board_->set_register(kRegCyclePeriodUs, us);
    // True only when the library's read of the period returns 0.
    return McReadCyclePeriod() == 0;
}

std::int64_t Stack::position(std::uint32_t axis) const {
    return static_cast<std::int64_t>(board_->get_register64(kRegAxisBlock + kAxisBlockStride * (axis - 1)));
}

std::unique_ptr<platform::DeviceInfoSet> Stack::list(const char *class_guid) {
    if (class_guid == nullptr) {
        platform::set_last_error(platform::kErrorInvalidParameter);
        return nullptr;
    }
    // Any non-null class gets a set, but the set lists the interface only for the board interface
    // class.
    return std::make_unique<Interfaces>(std::strcmp(class_guid, platform::kBoardInterfaceClass) == 0);
}

platform::DeviceHandle Stack::open(const std::string &path) {
    if (path != kInterfacePath) {
        platform::set_last_error(platform::kErrorFileNotFound);
        return platform::kInvalidDevice;
    }
    std::lock_guard lock(open_lock_);
    // Only one handle may be open; a second open fails with access denied until close. Handles
    // count up from next_ and are never reused, so a handle from an earlier open fails the check
    // in io_control.
    if (open_ != platform::kInvalidDevice) {
        platform::set_last_error(platform::kErrorAccessDenied);
        return platform::kInvalidDevice;
    }
    open_ = next_++;
    return open_;
}

bool Stack::io_control(platform::DeviceHandle device, std::uint32_t code, const void *in, std::uint32_t in_len,
                       void *out, std::uint32_t out_len, std::uint32_t *returned) {
    if (returned != nullptr) *returned = 0;
    // Read without open_lock_, since requests may come from several threads; a handle other than
    // the open one is refused.
    if (device == platform::kInvalidDevice || device != open_.load(std::memory_order_acquire)) {
        platform::set_last_error(platform::kErrorInvalidHandle);
        return false;
    }
    // The board answers first. A request it fails is neither reported as accepted nor tapped, so
    // sent_ holds only commands the board accepted.
    if (!board_->answer_as_device(code, in, in_len, out, out_len, returned)) return false;
    if (const int link = PathLinkOf(code); link != 0) {
        SentCommand sent;
        sent.link = link;
        // Copies whole 32-bit words only: a 10-byte input gives 2 words, and any trailing 1 to 3
        // bytes are dropped.
        sent.words.resize(in_len / 4);
        if (!sent.words.empty()) std::memcpy(sent.words.data(), in, sent.words.size() * 4);
        std::lock_guard lock(tap_lock_);
        sent_.push_back(std::move(sent));
    }
    return true;
}

void Stack::close(platform::DeviceHandle device) {
    std::lock_guard lock(open_lock_);
    // A wrong handle sets invalid-handle and leaves the open one in place.
    if (device == platform::kInvalidDevice || device != open_) {
        platform::set_last_error(platform::kErrorInvalidHandle);
        return;
    }
    open_ = platform::kInvalidDevice;
}

}  // namespace pathcheck
