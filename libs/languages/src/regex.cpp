// Compiles UTF-8 patterns through PCRE2 and tests subjects against them; compile hands the
// finished code to a reference-counted holder that search only reads. The width must be defined
// before pcre2.h is included, because it maps the generic names to the 8-bit library that char
// data needs.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "regex.hpp"

#include <pcre2.h>

namespace quorvane::languages {

// Frees the PCRE2 code once the last Regex sharing it is gone; pcre2_code_free accepts null.
struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

Result<Regex> Regex::compile(std::string_view pattern, Options options) {
    std::uint32_t flags = PCRE2_UTF;
    if (options.unicode_classes) flags |= PCRE2_UCP;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                     &error_code, &error_offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error_code, buffer, sizeof buffer);
        return fail(Error::Kind::InvalidInput, std::string("invalid regular expression at offset ") +
                                                   std::to_string(error_offset) + ": " +
                                                   reinterpret_cast<const char*>(buffer));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
    auto holder = std::make_shared<Code>();
    holder->code = code;
    return Regex(std::move(holder));
}

bool Regex::search(std::string_view subject) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    if (data == nullptr) return false;
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               0, data, nullptr);
    pcre2_match_data_free(data);
    // Negative codes cover both no match and matching errors, such as a subject that is not valid
    // UTF-8, so either gives false.
    return rc >= 0;
}

}  // namespace quorvane::languages
