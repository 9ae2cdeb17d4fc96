// Failure spells of the poll thread. A failure that recurs on every pass (a
// board that no longer answers, a channel command that keeps failing) is
// logged when it first appears, then only counted, and one closing line is
// logged once the passes have run without a failure for a while: a lasting
// failure writes a bounded number of lines, whatever its length.
#pragma once

#include <cstdint>

#include "../core/log_line.h"

// Distinct lines (format and code) a spell logs; further ones are counted.
inline constexpr std::uint32_t kSpellKeys = 16;
// Passes without a failure line that end a spell.
inline constexpr std::uint32_t kSpellQuietPasses = 100;

class McPollFailureSpell final : public McLogFilter {
public:
    constexpr McPollFailureSpell() = default;

    // A line of the pass: written when it is new in the spell.
    bool Admit(int module, int code, const char *format) override;
    // After each pass (with the filter removed): ends a spell after enough
    // quiet passes, with its closing line.
    void EndPass();
    void Reset();

    bool active() const { return keyCount_ != 0; }
    std::uint32_t left_out() const { return leftOut_; }

private:
    struct Key {
        int module = 0;
        int code = 0;
        const char *format = nullptr;
    };
    Key keys_[kSpellKeys] = {};
    std::uint32_t keyCount_ = 0;
    std::uint32_t passLines_ = 0;
    std::uint32_t quietPasses_ = 0;
    std::uint32_t failingPasses_ = 0;
    std::uint32_t leftOut_ = 0;
};

// The poll passes' spell (McPollPass installs it for each pass).
McPollFailureSpell &McPollSpell();
