// The program's cycle trace: every board cycle of a path channel in
// mid-path as one line of text, for a developer (or an example) to see what
// the board ran cycle by cycle. A line:
//   CYCLE PERIOD_US CHANNEL QUEUED STARVED AXIS:COUNTS...
// STARVED is 1 when the channel's queue was empty as the cycle began (the
// axes stood still for want of a step); AXIS:COUNTS are the reported
// positions after the cycle of the axes the path moved so far (internal
// axis index, counts of 0.00001 unit). Lines starting with '#' are comments.
#pragma once

#include <cstdio>
#include <string>

#include "vboard/channel_queues.h"

namespace vboard {

class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // Appends to `path` from now on: false when it cannot be opened.
    bool open(const std::string &path);
    // One line, written through at once, so that a reader sees every cycle
    // that ran.
    void write(const ChannelCycle &cycle);

private:
    std::FILE *file_ = nullptr;
};

}  // namespace vboard
