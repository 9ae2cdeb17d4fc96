/*
 * Drives ranges of seeds through the path verifier and the command-list verifier, and turns their
 * failures into text. Each seed's program is generated, run from a fresh start, added to Totals
 * and, if it fails, shrunk, run again and written to the report stream. Both loops share the same
 * seed arithmetic and stop rule.
 */
#include "verify.h"

#include <ostream>

#include "list_verifier.h"

namespace pathcheck {

std::string Report(const Program &program, const Outcome &outcome) {
    std::string text;
    for (const Violation &v : outcome.violations) {
        // One line per violation, followed by the program's description.
        text += "violation [" + v.kind + "] channel " + std::to_string(v.channel) + ", cycle " + std::to_string(v.cycle) +
                ": " + v.detail + "\n";
    }
    text += Describe(program);
    return text;
}

Totals VerifySeeds(std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                   const KnownFaults &faults, const RunOptions &options, std::ostream &report,
                   bool (*keep_going)()) {
    Totals totals;
    // A count of 0 means no limit, and the loop runs until keep_going returns false. Seed i is
    // first + i * stride, so first 5 and stride 4 give 5, 9, 13 and so on.
    for (std::uint64_t i = 0; count == 0 || i < count; ++i) {
        if (keep_going != nullptr && !keep_going()) break;
        const std::uint64_t seed = first + i * stride;
        const Program program = Generate(seed, faults, options.threaded);
        const Outcome outcome = RunFresh(program, faults, options);
        ++totals.programs;
        totals.cycles += outcome.cycles;
        totals.steps += outcome.steps;
        if (!outcome.failed()) continue;
        ++totals.failures;
        const Program small = Shrink(program, faults, options);
        const Outcome again = RunFresh(small, faults, options);
        // If the shrunk program passes on its rerun, the report shows it with the original run's
        // violations, so every report carries at least one violation.
        report << "seed " << seed << " fails; shrunk:\n" << Report(small, again.failed() ? again : outcome) << std::flush;
    }
    return totals;
}

Totals VerifyListSeeds(std::uint64_t first, std::uint64_t stride, std::uint64_t count, std::ostream &report,
                       bool (*keep_going)()) {
    Totals totals;
    for (std::uint64_t i = 0; count == 0 || i < count; ++i) {
        if (keep_going != nullptr && !keep_going()) break;
        const std::uint64_t seed = first + i * stride;
        const ListProgram program = GenerateList(seed);
        const Outcome outcome = RunList(program);
        ++totals.programs;
        totals.cycles += outcome.cycles;
        totals.steps += outcome.steps;
        if (!outcome.failed()) continue;
        ++totals.failures;
        const ListProgram small = ShrinkList(program);
        const Outcome again = RunList(small);
        report << "list seed " << seed << " fails; shrunk:\n";
        // Chooses the violations as the path loop does, but prints them inline, with "list" where
        // the path report says "channel".
        for (const Violation &v : (again.failed() ? again : outcome).violations) {
            report << "violation [" << v.kind << "] list " << v.channel << ", cycle " << v.cycle << ": " << v.detail
                   << "\n";
        }
        report << DescribeList(small) << std::flush;
    }
    return totals;
}

}  // namespace pathcheck
