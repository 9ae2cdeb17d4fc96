/*
 * Formats a journal line from printf-style arguments and hands the text to LOG_SetLog. Each
 * exported variant fixes the level and module or takes them as given. All of them pass through
 * WriteLine, which first asks the calling thread's installed filter, if any, to admit the line.
 * The filter pointer is thread_local, so McSetThreadLogFilter changes only its caller's lines.
 */
#include "log_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "journal.h"
#include "mc_constants.h"

namespace {

thread_local McLogFilter *t_filter = nullptr;

void WriteLine(std::uint8_t level, int module, int code, const char *format, va_list args) {
    if (t_filter != nullptr && !t_filter->Admit(module, code, format)) {
        return;
    }
    char line[mc::kLogLineSize] = {};
    int written = std::vsnprintf(line, sizeof line, format, args);
    // On a formatting error the line is emptied but still journalled with its level, module and
    // code.
    if (written < 0) {
        line[0] = '\0';
    }
    int length = static_cast<int>(std::strlen(line));
    LOG_SetLog(level, module, code, line, length);
}

}  // namespace

McLogFilter *McSetThreadLogFilter(McLogFilter *filter) {
    McLogFilter *previous = t_filter;
    t_filter = filter;
    return previous;
}

void McLog(std::uint8_t level, int module, int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(level, module, code, format, args);
    va_end(args);
}

void McLogError(int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(mc::kLevelError, mc::kModuleApi, code, format, args);
    va_end(args);
}

void McLogCheck(int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(mc::kLevelError, mc::kModuleCheck, code, format, args);
    va_end(args);
}
