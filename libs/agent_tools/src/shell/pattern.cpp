// Wraps PCRE2 so that a pattern is compiled once in the constructor and then searched through
// match_from by the three query methods. Copies of a Pattern share one compiled code through a
// shared pointer, while match data is made afresh for each attempt. The code unit width has to be
// defined before pcre2.h is included, because the header uses it to choose the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pattern.hpp"

#include <pcre2.h>

#include <stdexcept>
#include <string>

namespace quorvane::agent_tools::detail {

// Owns the compiled code and frees it when the last Pattern that shares it is gone.
struct Pattern::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// A match of `code` in `subject` from `offset`, as [begin, end); none when there is none.
std::optional<std::pair<std::size_t, std::size_t>> match_from(pcre2_code* code, std::string_view subject,
                                                              std::size_t offset, std::uint32_t options) {
    // Sized from the pattern and private to this call, so searches that share the compiled code
    // don't write to the same memory.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (data == nullptr) return std::nullopt;
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options,
                               data, nullptr);
    std::optional<std::pair<std::size_t, std::size_t>> found;
    // Negative results cover both "no match" and matching errors, and the two look the same to
    // callers.
    if (rc >= 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        found.emplace(ovector[0], ovector[1]);
    }
    pcre2_match_data_free(data);
    return found;
}

}  // namespace

Pattern::Pattern(std::string_view pattern, const char* name) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, nullptr);
    if (code == nullptr) throw std::logic_error(name);
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is unavailable
    auto holder = std::make_shared<Code>();
    holder->code = code;
    code_ = std::move(holder);
}

// Subjects that are not UTF-8 make pcre2_match fail, which reads as no match.
bool Pattern::search(std::string_view subject) const { return match_from(code_->code, subject, 0, 0).has_value(); }

std::optional<std::size_t> Pattern::match_at_start(std::string_view subject) const {
    // Anchored at offset 0, the match begins at 0, so its end is also its length.
    auto found = match_from(code_->code, subject, 0, PCRE2_ANCHORED);
    if (!found) return std::nullopt;
    return found->second;
}

// After an empty match the offset must move on, or the loop would find the same place for ever.
// With `a*` on "baa" the result is [0,0), [1,3), [3,3); the next offset, 4, is past the end and
// stops the loop. Skipping continuation bytes keeps the offset on a character boundary, which UTF
// mode requires.
std::vector<std::pair<std::size_t, std::size_t>> Pattern::find_all(std::string_view subject) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t offset = 0;
    while (offset <= subject.size()) {
        auto found = match_from(code_->code, subject, offset, 0);
        if (!found) break;
        out.push_back(*found);
        if (found->second == found->first) {
            // An empty match: step over one whole character.
            std::size_t next = found->second + 1;
            while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
            offset = next;
        } else {
            offset = found->second;
        }
    }
    return out;
}

}  // namespace quorvane::agent_tools::detail
