// The board's registers, kept in the device segment's window so that a host
// that mapped it reads them as the firmware leaves them. Every access is an
// atomic one of its word: the host reads the window without the board's
// lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vboard {

class RegisterFile {
public:
    class Word {
    public:
        explicit Word(std::uint32_t &word) : word_(word) {}
        operator std::uint32_t() const { return std::atomic_ref(word_).load(std::memory_order_relaxed); }
        Word &operator=(std::uint32_t value) {
            std::atomic_ref(word_).store(value, std::memory_order_relaxed);
            return *this;
        }
        Word &operator|=(std::uint32_t bits) { return *this = (static_cast<std::uint32_t>(*this) | bits); }

    private:
        std::uint32_t &word_;
    };

    explicit RegisterFile(std::uint32_t *words) : words_(words) {}
    Word operator[](std::size_t index) { return Word(words_[index]); }
    std::uint32_t operator[](std::size_t index) const {
        return std::atomic_ref(words_[index]).load(std::memory_order_relaxed);
    }

private:
    std::uint32_t *words_;
};

}  // namespace vboard
