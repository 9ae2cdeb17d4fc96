// Calls every export of the motion interface with harmless arguments in a
// fresh process before QAX_Init, then opens and closes the controller and
// calls them all again:
//   interface_before_and_after OUTPUT
// OUTPUT gets one line per call and round, "before NAME RESULT" and
// "after NAME RESULT" (RESULT with the outputs that tell the state), and
// the lines "init R" and "exit R" between the rounds. Exit code: 0; 2 usage
// or OUTPUT not writable.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "motionapi.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

// Runs every entry of the motion interface twice from one fixed table of calls and writes each
// result line to the file named on the command line: first before the controller is opened, then
// after it has been opened and closed. Calls builds the table as named closures over
// function-local static buffers. Both rounds therefore pass the same addresses, and the second
// round starts from whatever the first left in them. Code formats a bare return value, and CodeAnd
// adds the output that shows the state. main runs the first round, opens the controller with a
// bounded retry of the start-up status, closes it, then runs the second round.
constexpr int kStartUpRetries = 10;
// Ten status polls 200 ms apart give the start-up at most about two more seconds after the first
// QAX_Init result.
constexpr int kStartUpRetryPauseMs = 200;

#ifdef _WIN32
// The library exports two functions only under their decorated names.
int CallDecorated(const char *name, int argument) {
    using IntFunction = int(__cdecl *)(int);
    // Looks the name up in motionapi.dll. GetModuleHandleA does not load a module, so the process
    // must already have it loaded. The procedure pointer goes through void * to become the
    // int(int) type.
    auto f = reinterpret_cast<IntFunction>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("motionapi.dll"), name)));
    // A name that cannot be resolved gives INT32_MIN. That value is written to OUTPUT like any
    // other result, so a missing export shows in its line and the run goes on.
    return f != nullptr ? f(argument) : INT32_MIN;
}
// Both wrappers keep the same int(int) shape on every platform, so the call table does not depend
// on how these two names are exported.
int WorkStatus(int ch) { return CallDecorated("?QAXT_STD_GetChannelWorkStatus@@YAHH@Z", ch); }
int ListLock(int ct) { return CallDecorated("?QAX_CT_Lock@@YAHH@Z", ct); }
#else
// Elsewhere the two functions are called through their declared names from motionapi.h.
int WorkStatus(int ch) { return QAXT_STD_GetChannelWorkStatus(ch); }
int ListLock(int ct) { return QAX_CT_Lock(ct); }
#endif

// One table entry: the name written to OUTPUT and a closure that makes the call and returns the
// text that follows the name.
struct Call {
    const char *name;
    std::function<std::string()> run;
};

// The bare return value, for calls whose outputs are not shown.
std::string Code(int r) { return std::to_string(r); }
// The result and the output the call wrote (read after the call).
template <typename T>
std::string CodeAnd(const std::function<int()> &call, const T &output) {
    // The result is computed and stored before output is read. output is a reference to the static
    // buffer element the call writes, so the text shows the value after the call: result 0 with a
    // written status of 3 gives "0/3".
    const int r = call();
    return std::to_string(r) + "/" + std::to_string(output);
}

std::vector<Call> Calls() {
    // Static storage lets the closures, which capture nothing, name these buffers. It also keeps
    // every pointer passed valid after Calls returns, and it means the after round sees whatever
    // values the before round left.
    static std::uint32_t u[6];
    static int i[4];
    static double d[6];
    static std::uint8_t level;
    static std::uint32_t info[25];
    static McControllerInfo controller;
    static const std::uint32_t bits[] = {1};
    static const std::uint32_t values[] = {1};
    static const double targets[] = {1.0, 1.0};
    static int axes[] = {1, 2};
    static const std::uint8_t node[180] = {};
    // The same name is passed as both file paths of the download and upload calls.
    static const char path[] = "leave-me-alone.bin";
    // Local, unlike the buffers, so the touch-probe closure captures it by value and keeps its own
    // copy for both rounds.
    McTouchProbeSettings probe{};
    return {
        {"QAX_GetInitStatus", [] { return Code(QAX_GetInitStatus()); }},
        {"QAX_RegisterWritePermission", [] { return Code(QAX_RegisterWritePermission(1)); }},
        {"QAX_GetLog", [] { return Code(QAX_GetLog(0, 0, &level, &u[0], info, 100, &i[0])); }},
        {"QAX_GetLog board", [] { return Code(QAX_GetLog(1, 0, &level, &u[0], info, 100, &i[0])); }},
        {"QAX_GetControllerStatus", [] { return CodeAnd([] { return QAX_GetControllerStatus(1, &i[1]); }, i[1]); }},
        {"QAX_GetControllerInfo", [] { return Code(QAX_GetControllerInfo(&controller)); }},
        {"QAX_StartEcatComm", [] { return Code(QAX_StartEcatComm()); }},
        {"QAX_StopEcatComm", [] { return Code(QAX_StopEcatComm()); }},
        {"QAX_GetEcatCommStatus", [] { return Code(QAX_GetEcatCommStatus()); }},
        {"QAX_SRVONAxis", [] { return Code(QAX_SRVONAxis(1, 0)); }},
        {"QAX_RSTAxis", [] { return Code(QAX_RSTAxis(1)); }},
        {"QAX_SetAxisDO", [] { return Code(QAX_SetAxisDO(1, 0)); }},
        {"QAX_GetAxisDO", [] { return Code(QAX_GetAxisDO(1, &u[0])); }},
        {"QAX_GetAxisDI", [] { return Code(QAX_GetAxisDI(1, &u[0])); }},
        {"QAX_GetAxisAI", [] { return Code(QAX_GetAxisAI(1, 1, &u[0])); }},
        {"QAX_StartGetAxisSDO", [] { return Code(QAX_StartGetAxisSDO(1, 0x6040, 0, 2)); }},
        {"QAX_StartSetAxisSDO", [] { return Code(QAX_StartSetAxisSDO(1, 0x6040, 0, 2, 0)); }},
        {"QAX_GetAxisSDOOpStatus", [] { return Code(QAX_GetAxisSDOOpStatus(&u[0], &u[1], &u[2], &u[3], &u[4])); }},
        {"QAX_GetAxisPDO", [] { return Code(QAX_GetAxisPDO(1, 0x6041, 0, 2, &u[0])); }},
        {"QAX_SetAxisPDO", [] { return Code(QAX_SetAxisPDO(1, 0x6040, 0, 2, 0)); }},
        {"QAX_GetAxisParameter", [] { return Code(QAX_GetAxisParameter(1, 9, &d[0])); }},
        {"QAX_GetAxisStatus", [] { return Code(QAX_GetAxisStatus(1, 1, &u[0])); }},
        {"QAX_SetAxisPosition", [] { return Code(QAX_SetAxisPosition(1, 0.0)); }},
        {"QAX_GetAxisPosition", [] { return Code(QAX_GetAxisPosition(1, &d[0])); }},
        {"QAX_GetAxisVelocity", [] { return Code(QAX_GetAxisVelocity(1, &d[0])); }},
        {"QAX_GetAxisTorque", [] { return Code(QAX_GetAxisTorque(1, &d[0])); }},
        {"QAX_StartHMove", [] { return Code(QAX_StartHMove(1, 0.0)); }},
        {"QAX_StartPMove", [] { return Code(QAX_StartPMove(1, 0.0, 1.0, 1)); }},
        {"QAX_StartJMove", [] { return Code(QAX_StartJMove(1, 1.0, 1)); }},
        {"QAX_StartTMove", [] { return Code(QAX_StartTMove(1, 0.0, 1)); }},
        {"QAX_SetMoveProfile", [] { return Code(QAX_SetMoveProfile(1, 1.0, 1.0, 1.0, 1.0, 1.0)); }},
        {"QAX_UpdateMoveVelocity", [] { return Code(QAX_UpdateMoveVelocity(1, 1.0)); }},
        {"QAX_UpdatePMovePosition", [] { return Code(QAX_UpdatePMovePosition(1, 0.0, 1)); }},
        {"QAX_StopMove", [] { return Code(QAX_StopMove(1, 0)); }},
        {"QAX_TouchProbe", [probe] { return Code(QAX_TouchProbe(1, probe, 1)); }},
        {"QAX_StopTouchProbe", [] { return Code(QAX_StopTouchProbe(1)); }},
        {"QAX_GetTouchProbeStatus", [] { return Code(QAX_GetTouchProbeStatus(1, &u[0], &d[0])); }},
        {"QAX_MoveTwoSeg", [] { return Code(QAX_MoveTwoSeg(1, 1.0, 1.0, 2.0, 1.0)); }},
        {"QAX_EnableTorqueLimit", [] { return Code(QAX_EnableTorqueLimit(1, 0, 1.0, 100, 100)); }},
        {"QAX_SetLinearMotionInfo", [] { return Code(QAX_SetLinearMotionInfo(1, 2, axes)); }},
        {"QAX_SetLinearMotionProfile",
         [] { return Code(QAX_SetLinearMotionProfile(1, 1.0, 1.0, 10.0, 1.0, 1.0, 1.0)); }},
        {"QAX_StartLinearMotion", [] { return Code(QAX_StartLinearMotion(1, targets, sizeof targets, 1.0, 0)); }},
        {"QAX_UpdateLinearMotionPosition",
         [] { return Code(QAX_UpdateLinearMotionPosition(1, targets, sizeof targets, 0)); }},
        {"QAX_UpdateLinearMotionVelocity", [] { return Code(QAX_UpdateLinearMotionVelocity(1, 1.0)); }},
        {"QAX_GetLinearMotionStatus", [] { return Code(QAX_GetLinearMotionStatus(1, 1, &u[0])); }},
        {"QAX_StopMotion", [] { return Code(QAX_StopMotion(1, 0)); }},
        {"QAX_SetAxisParameter", [] { return Code(QAX_SetAxisParameter(1, 9, 100.0)); }},
        {"QAX_GetDI", [] { return Code(QAX_GetDI(1, bits, &u[0], 1)); }},
        {"QAX_GetDO", [] { return Code(QAX_GetDO(1, bits, &u[0], 1)); }},
        {"QAX_SetDO", [] { return Code(QAX_SetDO(1, bits, values, 1)); }},
        {"QAX_GetAI", [] { return Code(QAX_GetAI(1, 1, &u[0])); }},
        {"QAX_GetAO", [] { return Code(QAX_GetAO(1, 1, &u[0])); }},
        {"QAX_SetAO", [] { return Code(QAX_SetAO(1, 1, 0)); }},
        {"QAX_SetDIParameter", [] { return Code(QAX_SetDIParameter(1, 1, 1, 0.0)); }},
        {"QAX_SetAIParameter", [] { return Code(QAX_SetAIParameter(1, 1, 1, 0.0)); }},
        {"QAX_SetAOParameter", [] { return Code(QAX_SetAOParameter(1, 1, 1, 0.0)); }},
        {"QAX_DownloadFile",
         [] {
             // sizeof path - 1 is the name's length without the terminating null, 18 here.
             return Code(QAX_DownloadFile(1, 0, 0, path, sizeof path - 1, path, sizeof path - 1));
         }},
        {"QAX_UploadFile",
         [] {
             // Same arguments as the download, so the two lines compare one transfer in each
             // direction.
             return Code(QAX_UploadFile(1, 0, 0, path, sizeof path - 1, path, sizeof path - 1));
         }},
        {"QAX_GetFileLoadProcess", [] { return CodeAnd([] { return QAX_GetFileLoadProcess(&i[2]); }, i[2]); }},
        {"QAX_SetCompareInfo", [] { return Code(QAX_SetCompareInfo(1, 1, axes)); }},
        {"QAX_LinkCompareOut", [] { return Code(QAX_LinkCompareOut(1, 1, 1)); }},
        {"QAX_SetCompare", [] { return Code(QAX_SetCompare(1, 1, node, 16)); }},
        {"QAX_GetCompareStatus", [] { return Code(QAX_GetCompareStatus(1, 1, &u[0])); }},
        {"QAX_StartCompare", [] { return Code(QAX_StartCompare(1)); }},
        {"QAX_StopCompare", [] { return Code(QAX_StopCompare(1)); }},
        {"QAX_CH_Start", [] { return Code(QAX_CH_Start(0)); }},
        {"QAX_CH_Stop", [] { return Code(QAX_CH_Stop(0, 0)); }},
        {"QAX_CH_Pause", [] { return Code(QAX_CH_Pause(0)); }},
        {"QAX_CH_Resume", [] { return Code(QAX_CH_Resume(0)); }},
        {"QAX_CH_Reset", [] { return Code(QAX_CH_Reset(0)); }},
        {"QAX_CH_GetStatus", [] { return CodeAnd([] { return QAX_CH_GetStatus(0, 1, &u[5]); }, u[5]); }},
        {"QAX_CH_Lock", [] { return Code(QAX_CH_Lock(0, 0)); }},
        {"QAX_CH_SetOverride", [] { return Code(QAX_CH_SetOverride(0, 100.0)); }},
        {"QAX_CH_SetProfile", [] { return Code(QAX_CH_SetProfile(0, 0.0, 0.0, 10.0, 100.0, 100.0, 0.0)); }},
        {"QAX_CH_CheckBuffer", [] { return Code(QAX_CH_CheckBuffer(0)); }},
        {"QAX_CH_SetBufferNode", [] { return Code(QAX_CH_SetBufferNode(0, 1, nullptr, 0)); }},
        {"QAXT_STD_GetChannelWorkStatus", [] { return Code(WorkStatus(0)); }},
        {"QAX_CT_Start", [] { return Code(QAX_CT_Start(0)); }},
        {"QAX_CT_Stop", [] { return Code(QAX_CT_Stop(0, 0)); }},
        {"QAX_CT_Pause", [] { return Code(QAX_CT_Pause(0)); }},
        {"QAX_CT_Resume", [] { return Code(QAX_CT_Resume(0)); }},
        {"QAX_CT_Reset", [] { return Code(QAX_CT_Reset(0)); }},
        {"QAX_CT_GetStatus", [] { return CodeAnd([] { return QAX_CT_GetStatus(0, 1, &u[5]); }, u[5]); }},
        {"QAX_CT_CheckBuffer", [] { return Code(QAX_CT_CheckBuffer(0)); }},
        {"QAX_CT_SetBufferNode", [] { return Code(QAX_CT_SetBufferNode(0, 1, nullptr, 0)); }},
        {"QAX_CT_Lock", [] { return Code(ListLock(0)); }},
        // Last: closing what is not open changes nothing either.
        {"QAX_Exit", [] { return Code(QAX_Exit()); }},
    };
}

}  // namespace

// Returns 2 only for wrong usage or an OUTPUT that cannot be opened. Every interface result,
// failures included, is written and the run still ends with 0.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: interface_before_and_after OUTPUT\n", stderr);
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        return 2;
    }
    // Built once, so both rounds run the same closures over the same static buffers.
    const std::vector<Call> calls = Calls();
    // No QAX_Init has run in this process yet. Each call's text is produced before its line is
    // printed.
    for (const Call &c : calls) std::fprintf(out, "before %s %s\n", c.name, c.run().c_str());
    // On a busy machine a start-up check may not get its board or server
    // request through in time (QAX_Init then gives -5, -6 or -7 and keeps
    // the connection open): the checks are repeated, as an application does.
    int init = QAX_Init();
    // Only -5, -6 and -7 are retried, and any other result, 0 included, ends the loop at once.
    // After ten polls the last value is reported, whatever it is.
    for (int tries = 0; tries < kStartUpRetries && (init == -5 || init == -6 || init == -7); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStartUpRetryPauseMs));
        // Polls the status instead of calling QAX_Init again, because the failed start-up leaves
        // the connection open.
        init = QAX_GetInitStatus();
    }
    std::fprintf(out, "init %d\n", init);
    // Closed right after opening, so the after round calls everything on a controller that was
    // opened and closed once in this process.
    std::fprintf(out, "exit %d\n", QAX_Exit());
    for (const Call &c : calls) std::fprintf(out, "after %s %s\n", c.name, c.run().c_str());
    // Closing writes out the buffered lines; the early returns happen before anything is written.
    std::fclose(out);
    return 0;
}
