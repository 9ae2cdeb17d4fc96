/*
 * Suppresses repeats of the same poll failure and closes each run of failures with one summary
 * line. During a pass, Admit acts as the thread's log filter: it lets each distinct (module, code,
 * format) line through once per spell and counts every repeat. EndPass then closes the spell after
 * enough passes without a failure line. The single instance lives for the whole process.
 */
#include "poll_failure_spell.h"

#include "../core/mc_constants.h"

namespace {

constexpr char kMsgSpellEnded[] = "Poll failures ended: %u passes failed, %u lines left out";

// Constant-initialised and trivially destroyed: alive as long as any
// thread may still pass.
McPollFailureSpell g_PollSpell;

}  // namespace

// Every line of the pass is counted, whether admitted or not, so that EndPass can tell a failing
// pass; format is matched by address, not by text.
bool McPollFailureSpell::Admit(int module, int code, const char *format) {
    ++passLines_;
    for (std::uint32_t k = 0; k < keyCount_; ++k) {
        const Key &key = keys_[k];
        if (key.format == format && key.code == code && key.module == module) {
            ++leftOut_;
            return false;
        }
    }
    if (keyCount_ == kSpellKeys) {
        ++leftOut_;
        return false;
    }
    keys_[keyCount_++] = Key{module, code, format};
    return true;
}

void McPollFailureSpell::EndPass() {
    const bool failed = passLines_ != 0;
    passLines_ = 0;
    if (keyCount_ == 0) return;
    if (failed) {
        ++failingPasses_;
        quietPasses_ = 0;
        return;
    }
    if (++quietPasses_ < kSpellQuietPasses) return;
    const int code = keys_[0].code;
    const std::uint32_t passes = failingPasses_;
    const std::uint32_t leftOut = leftOut_;
    // The values are copied out first because Reset zeroes them; the closing line takes the code
    // of the spell's first key.
    Reset();
    // Failures that did not repeat were logged whole: nothing to close.
    if (leftOut != 0) McLogError(code, kMsgSpellEnded, passes, leftOut);
}

void McPollFailureSpell::Reset() { *this = McPollFailureSpell{}; }

McPollFailureSpell &McPollSpell() { return g_PollSpell; }
