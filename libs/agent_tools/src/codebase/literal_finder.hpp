#pragma once
// Finds a literal in text, as it is or with ASCII letter case ignored, many
// bytes at a time: two of the literal's bytes (the rarest in source text)
// are compared at every position of a 32-byte block at once, and only the
// positions where both agree are compared whole. AVX2 where the processor
// has it, SSE2 otherwise on x86-64, one byte at a time elsewhere.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::agent_tools::detail {

class LiteralFinder {
public:
    // `ascii_caseless`: an ASCII letter of `literal` also matches its other
    // case; every other byte only itself. `literal` must not be empty.
    LiteralFinder(std::string_view literal, bool ascii_caseless);

    // The first offset at or after `from` where the literal starts, or npos.
    std::size_t find(std::string_view text, std::size_t from = 0) const;

    std::size_t size() const { return literal_.size(); }

private:
    bool matches_at(const char* at) const;
    std::size_t find_scalar(std::string_view text, std::size_t from) const;

    std::string literal_;  // lower-cased letters when caseless
    std::string fold_;     // per byte: 0x20 where a letter's case is ignored, else 0
    bool caseless_ = false;
    // The two compared bytes: their offsets in the literal (first <= second).
    std::size_t first_ = 0;
    std::size_t second_ = 0;
};

// How many times `byte` occurs in `text`.
std::size_t count_byte(std::string_view text, char byte);

// Whether `text` holds either byte anywhere.
bool holds_either_byte(std::string_view text, unsigned char a, unsigned char b);

}  // namespace quorvane::agent_tools::detail
