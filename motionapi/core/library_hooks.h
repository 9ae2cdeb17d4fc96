// What the library does around its background thread's life beyond the
// load and unload hooks, for programs that end, or unload the library,
// without QAX_Exit.
#pragma once

// Called once the poll thread was started by a start-up: the thread will be
// stopped before the process's exit work destroys what it uses (POSIX), and
// the library stays loaded while it runs (Windows).
void McOnPollThreadStarted();
// Called once QAX_Exit has stopped the poll thread.
void McOnPollThreadStopped();
