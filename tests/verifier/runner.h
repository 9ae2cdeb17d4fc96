// Runs a program on the stack, one board cycle at a time, and hands every
// command the host sends to the oracle.
#pragma once

#include <cstdint>
#include <vector>

#include "oracle.h"
#include "program.h"
#include "stack.h"

namespace pathcheck {

struct RunOptions {
    // A second application thread pushes the nodes while the verifier's
    // thread runs the poll passes.
    bool threaded = false;
    // The cycles a run may take at most, besides the time its lines need at
    // their feeds and the lowest override set.
    int max_cycles = 400000;
};

struct Outcome {
    std::vector<Violation> violations;
    std::uint64_t cycles = 0;
    std::uint64_t steps = 0;
    std::uint64_t refused = 0;  // nodes the library refused
    bool failed() const { return !violations.empty(); }
};

Outcome RunProgram(Stack &stack, const Program &program, const KnownFaults &faults, const RunOptions &options = {});
// The same on a stack of its own: the library keeps some channel state from
// one run to the next (saved positions' flags, a group's single axis), so a
// program is reproducible only from a fresh start.
Outcome RunFresh(const Program &program, const KnownFaults &faults, const RunOptions &options = {});

// A failing program cut down to a smaller one that still fails the same
// way (the first violation's kind), each try on a fresh stack.
Program Shrink(const Program &program, const KnownFaults &faults, const RunOptions &options = {});

}  // namespace pathcheck
