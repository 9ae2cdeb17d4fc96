/*
 * Makes one virtual board answer the platform layer's device calls inside this process. For the
 * board's class, list reports a single interface path; open hands out one handle to that path;
 * io_control passes requests on that handle to the board; close releases it. InProcessMotion
 * closes the environment's layer, has the server serve the machine, and sets the board's cycle
 * period. It then installs the board and calls QAX_Init. Its destructor undoes this and restores
 * the environment's test machine and layer.
 */
#include "in_process_board.h"

#include <cstring>
#include <span>

#include "bench_env.h"
#include "bench_machine.h"
#include "cardhost_fixture.h"
#include "buffered/poll_thread.h"
#include "linkhub.h"
#include "motionapi.h"

namespace qax_bench {
namespace {

// The one path the enumerator reports and open accepts. Any other path gets file-not-found.
constexpr char kInterfacePath[] = "in-process/board0";

vboard::Options BoardOptions() {
    vboard::Options options;
    // Recording every request would grow without bound over millions of calls.
    options.record_requests = false;
    return options;
}

// Only index 0 exists. Every higher index fails with no-more-items, which ends a caller's
// enumeration loop.
class OneInterface final : public platform::DeviceInfoSet {
public:
    Enum enumerate(std::uint32_t index) override {
        if (index == 0) return Enum::ok;
        platform::set_last_error(platform::kErrorNoMoreItems);
        return Enum::no_more_items;
    }
    bool interface_path(std::uint32_t index, std::string &path) override { return give(index, path); }
    bool device_description(std::uint32_t index, std::string &text) override { return give(index, text); }

private:
    static bool give(std::uint32_t index, std::string &text) {
        if (index != 0) {
            platform::set_last_error(platform::kErrorNoMoreItems);
            return false;
        }
        text = kInterfacePath;
        return true;
    }
};

// Returned for any other device class, so enumeration finds nothing even at index 0.
class NoInterface final : public platform::DeviceInfoSet {
public:
    Enum enumerate(std::uint32_t) override {
        platform::set_last_error(platform::kErrorNoMoreItems);
        return Enum::no_more_items;
    }
    bool interface_path(std::uint32_t, std::string &) override { return none(); }
    bool device_description(std::uint32_t, std::string &) override { return none(); }

private:
    static bool none() {
        platform::set_last_error(platform::kErrorNoMoreItems);
        return false;
    }
};

}  // namespace

// board_ is declared before io_, so it exists when io_ is built from it.
InProcessBoard::InProcessBoard() : board_(BoardOptions()), io_(board_, BenchIoSlaves()) {}

InProcessBoard::~InProcessBoard() = default;

std::unique_ptr<platform::DeviceInfoSet> InProcessBoard::list(const char *class_guid) {
    if (class_guid == nullptr) {
        platform::set_last_error(platform::kErrorInvalidParameter);
        return nullptr;
    }
    if (std::strcmp(class_guid, platform::kBoardInterfaceClass) != 0) return std::make_unique<NoInterface>();
    return std::make_unique<OneInterface>();
}

// Handles count up from 1 and are never reused. After a close and reopen, the old handle no longer
// matches open_, so late calls on it fail with invalid-handle.
platform::DeviceHandle InProcessBoard::open(const std::string &path) {
    if (path != kInterfacePath) {
        platform::set_last_error(platform::kErrorFileNotFound);
        return platform::kInvalidDevice;
    }
    // The lock makes the check and the store one step, so two concurrent opens cannot both
    // succeed.
    std::lock_guard lock(guard_);
    if (open_.load() != platform::kInvalidDevice) {
        platform::set_last_error(platform::kErrorAccessDenied);
        return platform::kInvalidDevice;
    }
    open_.store(next_);
    return next_++;
}

bool InProcessBoard::io_control(platform::DeviceHandle device, std::uint32_t code, const void *in,
                                std::uint32_t in_len, void *out, std::uint32_t out_len, std::uint32_t *returned) {
    // Cleared first, so a refused call reports zero bytes.
    if (returned != nullptr) *returned = 0;
    // No lock is taken here. Requests from several threads reach answer_as_device concurrently,
    // and the handle check uses only the atomic.
    if (device == platform::kInvalidDevice || device != open_.load(std::memory_order_relaxed)) {
        platform::set_last_error(platform::kErrorInvalidHandle);
        return false;
    }
    return board_.answer_as_device(code, in, in_len, out, out_len, returned);
}

void InProcessBoard::close(platform::DeviceHandle device) {
    std::lock_guard lock(guard_);
    if (device == platform::kInvalidDevice || device != open_.load()) {
        platform::set_last_error(platform::kErrorInvalidHandle);
        return;
    }
    open_.store(platform::kInvalidDevice);
}

InProcessMotion::InProcessMotion(const InProcessSetup &setup) : board_(std::make_unique<InProcessBoard>()) {
    BenchEnv *environment = env();
    if (environment != nullptr && environment->layer_ready()) COMM_Exit();
    const char *machine = setup.machine != nullptr ? setup.machine : kBenchMachineConfig;
    // On a failed serve, opened_ stays -1, so ok() is false. The board is never installed, yet the
    // destructor still runs.
    if (environment != nullptr && !environment->serve_machine(machine)) return;
    vboard::FirmwareDefaults defaults = board_->board().firmware_defaults();
    defaults.cycle_period_us = setup.cycle_period_us;
    board_->board().set_firmware_defaults(defaults);  // also after QAX_Init's full reset
    // Must come before QAX_Init, so that the library opens this board through list and open.
    platform::set_devices(board_.get());
    opened_ = QAX_Init();
    // Nothing but the measured calls uses the board or the command mutex.
    if (opened_ == 0 && !setup.poll_thread) McStopPollThread();
}

// COMM_Exit runs while the board is still installed, so its close reaches this board before
// set_devices removes it.
InProcessMotion::~InProcessMotion() {
    QAX_Exit();
    COMM_Exit();  // also after a failed QAX_Init, so that no handle of the board is left open
    platform::set_devices(nullptr);
    BenchEnv *environment = env();
    if (environment == nullptr) return;
    environment->serve_machine(qax_test::kCardhostTestConfig);
    if (environment->layer_ready()) COMM_Init();
}

}  // namespace qax_bench
