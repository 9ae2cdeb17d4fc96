/*
 * Appends cycle records to a text trace. Each successful open first adds a header comment line.
 * write emits one space-separated line per cycle, with an axis:counts pair for each axis, and
 * flushes at once. Until open succeeds, write does nothing.
 */
#include "trace_file.h"

#include <cinttypes>

namespace vboard {

TraceFile::~TraceFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool TraceFile::open(const std::string &path) {
    file_ = std::fopen(path.c_str(), "a");
    if (file_ == nullptr) return false;
    std::fputs("# cycle period_us channel queued starved axis:counts...\n", file_);
    std::fflush(file_);
    return true;
}

void TraceFile::write(const ChannelCycle &cycle) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%" PRIu64 " %" PRIu32 " %" PRIu32 " %" PRIu32 " %d", cycle.cycle, cycle.period_us,
                 cycle.channel, cycle.queued, cycle.starved ? 1 : 0);
    for (const AxisCount &axis : cycle.axes) std::fprintf(file_, " %" PRIu32 ":%" PRId64, axis.axis, axis.counts);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace vboard
