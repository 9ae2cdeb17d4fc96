// Running many generated programs: each failing one is shrunk and printed
// as a seed and a program ready to paste into a regression test.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "runner.h"

namespace pathcheck {

struct Totals {
    std::uint64_t programs = 0;
    std::uint64_t cycles = 0;
    std::uint64_t steps = 0;
    std::uint64_t failures = 0;
};

// Runs the programs of seeds first, first + stride, ... (count of them, or
// until `keep_going` says no), each on a fresh stack; a failure is shrunk
// and reported on `report`.
Totals VerifySeeds(std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                   const KnownFaults &faults, const RunOptions &options, std::ostream &report,
                   bool (*keep_going)() = nullptr);

// The same for command lists.
Totals VerifyListSeeds(std::uint64_t first, std::uint64_t stride, std::uint64_t count, std::ostream &report,
                       bool (*keep_going)() = nullptr);

// The report of one failing program.
std::string Report(const Program &program, const Outcome &outcome);

}  // namespace pathcheck
