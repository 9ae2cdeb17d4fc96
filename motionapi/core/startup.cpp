/*
 * Starts and stops the library's connection to the controller. QAX_Init brings up the
 * communication layer, logs identity records and resets the registers. It then recreates the
 * command and assignment mutexes, builds the channel tables, counts the start-up and runs
 * McStartupChecks. Those checks require EtherCAT state 1, load the board tables, read the cycle
 * period and register write permission; reading the cycle period also rebuilds each axis's
 * ownership and links from its state register. QAX_Exit stops the poll thread before closing the
 * mutexes, drops permission and forgets what start-up loaded, so the next QAX_Init starts afresh.
 */
#include "startup.h"

#include <cstring>

#include "../buffered/poll_thread.h"
#include "axis_state.h"
#include "board_tables.h"
#include "comm_calls.h"
#include "connection.h"
#include "journal.h"
#include "library_hooks.h"
#include "log_line.h"
#include "motionapi.h"
#include "registers.h"
#include "transport.h"

namespace {

// This channel-field value means no channel; field values 0..14 name the owning channel.
constexpr std::uint32_t kNoChannelField = 15;

void WriteIdentityRecords() {
    LOG_SetLog(mc::kLevelIdentity, mc::kModuleApi, mc::kIdentityName, mc::kIdentityNameText,
               static_cast<int>(sizeof mc::kIdentityNameText - 1));
    LOG_SetLog(mc::kLevelIdentity, mc::kModuleApi, mc::kIdentityVersion, mc::kIdentityVersionText,
               static_cast<int>(sizeof mc::kIdentityVersionText - 1));
    McLog(mc::kLevelIdentity, mc::kModuleApi, mc::kIdentityBuild, mc::kIdentityBuildFormat, __DATE__, __TIME__);
}

bool HasCommLayerBits(int r) { return (static_cast<unsigned>(r) & static_cast<unsigned>(mc::kCommLayerBits)) != 0; }

// The exchange swaps in kNoMutex before closing, so a handle is closed once even though both
// QAX_Init and QAX_Exit call this on the same handles.
void CloseMutex(std::atomic<platform::MutexHandle> &handle) {
    platform::MutexHandle old = handle.exchange(platform::kNoMutex);
    if (old != platform::kNoMutex) {
        platform::close_mutex(old);
    }
}

// Group number of the first group entry listing axis number n, 0 if none.
std::uint32_t GroupOfAxis(std::uint32_t axisNumber) {
    // Entries whose group number lies outside 1..kMaxGroups are skipped; the first valid entry
    // listing the axis wins.
    std::uint32_t entries = McGroupEntryCount();
    for (std::uint32_t e = 0; e < entries; ++e) {
        std::uint32_t number = g_AxesGroupTable.entries[e].groupNumber;
        if (number < 1 || number > mc::kMaxGroups) {
            continue;
        }
        for (std::uint32_t k = 0; k < McGroupMemberCount(e); ++k) {
            if (g_AxesGroupTable.entries[e].axisNumbers[k] == axisNumber) {
                return number;
            }
        }
    }
    return 0;
}

// What a start-up loaded or learnt goes with the connection: every call
// after the exit answers as before the first start-up, and the next one
// loads it all afresh.
void ForgetController() {
    constexpr double kCyclePeriodAtLoadMs = 1.0;
    McClearBoardTables();
    for (McAxisRecord &r : g_AxisRecords) {
        r.ResetAssignment();
    }
    g_CyclePeriodMs.store(kCyclePeriodAtLoadMs);
    // The poll thread of the next start-up reads the model again.
    g_CardInfoValid.store(0);
    g_ControllerModel.store(0);
    g_ControllerStatus.store(0);
}

}  // namespace

int McReadAxisSlaveMap() {
    std::uint32_t axes = McConfiguredAxisCount();
    for (std::uint32_t a = 0; a < axes; ++a) {
        std::uint32_t v = 0;
        // code stays kMutexFailedCode when the command lock is not obtained, so a lock failure
        // counts as a failed read.
        int code = mc::kMutexFailedCode;
        {
            McCmdLock lock;
            if (lock.owned()) {
                code = McComm().ReadRegister32(McAxisRegister(a, mc::kAxisRegState), &v);
            }
        }
        // The first failing axis stops the scan with -1; axes read before it keep their new
        // values.
        if (code != 0) {
            McLogError(mc::kCodeRegisterRead, mc::kMsgReadRegisterNoCode, mc::kFunAxisStatus);
            return -1;
        }
        McAxisRecord &r = g_AxisRecords[a];
        // For example, a word with 3 in bits 8..11, 2 in bits 12..15, 1 in bits 16..19 and 5 in
        // bits 20..27 gives owner 3 with the in-channel flag set, the axis's table group, and link
        // A set to the axis number of index 5.
        std::uint32_t c = (v >> 8) & 0xFu;
        r.inChannel.store(c < kNoChannelField ? 1 : 0, std::memory_order_relaxed);
        std::int32_t owner = c < kNoChannelField ? static_cast<std::int32_t>(c) : kNoChannel;
        r.ownerChannel.store(owner, std::memory_order_relaxed);

        bool grouped = ((v >> 12) & 0xFu) != 0;
        r.inGroup.store(grouped ? 1 : 0, std::memory_order_relaxed);
        r.groupNumber.store(grouped ? GroupOfAxis(McAxisNumberOfIndex(a)) : 0, std::memory_order_relaxed);

        std::uint32_t kind = (v >> 16) & 0xFu;
        // The target is read as a signed byte, so a byte with its top bit set is negative and is
        // treated like any index at or past kMaxAxes.
        auto target = static_cast<std::int8_t>((v >> 20) & 0xFFu);
        bool targetValid = target >= 0 && static_cast<std::uint32_t>(target) < mc::kMaxAxes;
        // Kind 0, or kind 1 or 2 with an invalid target, clears both links; kind 2 stores a
        // 1-based link B of target + 1, and a kind above 2 leaves the links as they were.
        if (kind == 0 || ((kind == 1 || kind == 2) && !targetValid)) {
            r.linkA.store(0, std::memory_order_relaxed);
            r.linkB.store(0, std::memory_order_relaxed);
        } else if (kind == 1) {
            r.linkA.store(McAxisNumberOfIndex(static_cast<std::uint32_t>(target)), std::memory_order_relaxed);
            r.linkB.store(0, std::memory_order_relaxed);
        } else if (kind == 2) {
            r.linkA.store(0, std::memory_order_relaxed);
            r.linkB.store(static_cast<std::uint32_t>(target) + 1, std::memory_order_relaxed);
        }
        // The link state is zeroed for every axis, whatever its kind.
        r.linkState.store(0, std::memory_order_relaxed);
    }
    return 0;
}

int McReadCyclePeriod() {
    std::uint32_t value = 0;
    int code = mc::kMutexFailedCode;
    {
        McCmdLock lock;
        if (lock.owned()) {
            code = McComm().ReadRegister32(mc::kRegCyclePeriodUs, &value);
        }
    }
    if (code != 0) {
        McLogError(mc::kCodeRegisterRead, mc::kMsgReadRegisterBlank, mc::kFunCyclePeriod, code);
        return -1;
    }
    // The register counts microseconds and is read as signed, so a value of 500 becomes 0.5 ms.
    g_CyclePeriodMs.store(static_cast<double>(static_cast<std::int32_t>(value)) / 1000.0);
    std::uint32_t axes = McConfiguredAxisCount();
    for (std::uint32_t i = 0; i < axes; ++i) {
        // Only configured axes get their assignment and I/O busy flag cleared before the slave map
        // is rebuilt.
        g_AxisRecords[i].ResetAssignment();
        g_IoSlaveStatus[i].busy.store(0, std::memory_order_relaxed);
    }
    return McReadAxisSlaveMap();
}

int McStartupChecks() {
    std::uint32_t state = 0;
    if (McReadEcatState(&state) != 0) {
        return mc::kErrRegister;
    }
    // Only state 1 passes; any other state refuses as a board error.
    if (state != 1) {
        McLogError(mc::kCodeStartupState, mc::kMsgEcatNotOp);
        return mc::kErrBoard;
    }
    if (McLoadBoardTables() != 0) {
        return mc::kErrTransport;
    }
    if (McReadCyclePeriod() != 0) {
        return mc::kErrRegister;
    }
    int r = McComm().RegisterPermission(mc::kPermissionFull);
    // Any result from 1 to 3 passes, but the write flag is set only when the full level comes
    // back.
    if (r >= 1 && r <= 3) {
        g_bWritePermission.store(r == mc::kPermissionFull ? 1 : 0);
        return mc::kOk;
    }
    McLogError(mc::kCodeStartupState, mc::kMsgPermissionFailed);
    return mc::kErrRegister;
}

extern "C" {

MOTIONAPI_API int QAX_CALL QAX_Init(void) {
    // A second QAX_Init is refused while a start-up is counted, and QAX_Exit resets the count.
    if (g_InitCount.load() != 0) {
        return mc::kRefused;
    }
    int r = McComm().Init();
    // On success or an earlier init the status becomes 1; a result without layer bits is stored as
    // the status, and a layer result other than kCommStartedAnyway stops start-up.
    if (r == 0 || r == mc::kCommAlreadyInit) {
        g_ControllerStatus.store(1);
    } else if (!HasCommLayerBits(r)) {
        g_ControllerStatus.store(static_cast<std::uint32_t>(r));
        McLog(mc::kLevelStartup, mc::kModuleApi, mc::kCodeStartup, mc::kMsgWdfInit, r);
        return mc::kErrConflict;
    } else if (r != mc::kCommStartedAnyway) {
        McLog(mc::kLevelStartup, mc::kModuleApi, mc::kCodeStartup, mc::kMsgCommInit, r);
        return mc::kErrNotConfigured;
    }

    WriteIdentityRecords();
    McComm().SetParameter(mc::kDriverParameterId, mc::kDriverParameterValue);

    r = McComm().Reset(mc::kResetAllRegisters);
    if (r != 0) {
        bool layer = HasCommLayerBits(r);
        McLog(mc::kLevelStartup, mc::kModuleApi, mc::kCodeStartup, layer ? mc::kMsgCommReset : mc::kMsgCommInit, r);
        return layer ? mc::kErrNotConfigured : mc::kErrConflict;
    }

    // Handles left by an earlier failed start-up are closed, not leaked.
    CloseMutex(g_hCmdMutex);
    CloseMutex(g_hAssignMutex);
    // The assignment mutex is created only once the command mutex exists, so either failure ends
    // in the same timeout.
    g_hCmdMutex.store(platform::create_mutex());
    if (g_hCmdMutex.load() != platform::kNoMutex) {
        g_hAssignMutex.store(platform::create_mutex());
    }
    if (g_hCmdMutex.load() == platform::kNoMutex || g_hAssignMutex.load() == platform::kNoMutex) {
        McLog(mc::kLevelStartup, mc::kModuleApi, mc::kCodeMutexCreate, mc::kMsgDioInit, -1);
        return mc::kErrTimeout;
    }

    if (McInitChannelTables() != 0) {
        return mc::kErrTimeout;
    }
    McOnPollThreadStarted();

    // The start-up is counted before the checks, so a failed McStartupChecks still lets
    // QAX_GetInitStatus rerun them, and QAX_Init stays refused until QAX_Exit.
    g_InitCount.fetch_add(1);
    return McStartupChecks();
}

MOTIONAPI_API int QAX_CALL QAX_GetInitStatus(void) {
    if (g_InitCount.load() == 0) {
        return mc::kErrParameter;
    }
    // Reruns the whole check sequence, including the cycle-period read that clears and rebuilds
    // the axis assignments.
    return McStartupChecks();
}

MOTIONAPI_API int QAX_CALL QAX_Exit(void) {
    // Without write permission the exit command is not sent, only logged, and the teardown still
    // proceeds to return kOk.
    if (g_bWritePermission.load() == 0) {
        McLogCheck(mc::kCodeRefused, mc::kMsgNoWritePermission, mc::kCmdExit, mc::kLimitWritePermission);
    } else {
        McImmCmdBlock block;
        McCommandBuilder::Untargeted(block, mc::kCmdExit);
        int r = McSendSyncImmCmd(block, mc::kFunExit);
        // A failed exit command returns before anything is torn down, so the library stays
        // started.
        if (r != mc::kOk) {
            return r;
        }
    }
    g_bExit.store(1);
    platform::sleep_ms(mc::kExitPauseMs);
    // The thread uses the mutexes and tables: it has ended before they close.
    McStopPollThread();
    McOnPollThreadStopped();
    CloseMutex(g_hCmdMutex);
    CloseMutex(g_hAssignMutex);
    McComm().RegisterPermission(mc::kPermissionNone);
    // The flag goes with the permission.
    g_bWritePermission.store(0);
    McComm().Exit();
    ForgetController();
    g_InitCount.store(0);
    return mc::kOk;
}

MOTIONAPI_API int QAX_CALL QAX_RegisterWritePermission(int mode) {
    if (mode != 0 && mode != 1) {
        McLogError(mc::kCodeInputParameter, mc::kMsgInputParameter, mc::kCmdPermission, mc::kFunPermission);
        return mc::kErrParameter;
    }
    int level = mode == 0 ? mc::kPermissionNone : mc::kPermissionFull;
    int other = mode == 0 ? mc::kPermissionFull : mc::kPermissionNone;
    int r = McComm().RegisterPermission(level);
    // A result equal to the requested level stores the mode; a result equal to the other level
    // means the layer kept the opposite permission.
    if (r == level) {
        g_bWritePermission.store(static_cast<std::uint32_t>(mode));
        return mc::kOk;
    }
    if (r == other) {
        McLogCheck(mc::kCodeRunConflict, mc::kMsgRunConflict, mc::kCmdPermission, mc::kFunPermission);
        return mc::kErrConflict;
    }
    McLogError(mc::kCodePermission, mc::kMsgCommunicationError, mc::kCmdPermission, mc::kFunPermission, r);
    return mc::kErrTransport;
}

}  // extern "C"
