#define PCRE2_CODE_UNIT_WIDTH 8
#include "quorvane/base/regex.hpp"

#include <pcre2.h>

namespace quorvane::base {

struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* limits = nullptr;
    ~Code() {
        pcre2_match_context_free(limits);
        pcre2_code_free(code);
    }
};

namespace {

// Match data sized for the pattern, freed at the end of the scope.
struct MatchData {
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* data;
};

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, const Options& options) {
    std::uint32_t flags = PCRE2_UTF;
    if (options.unicode_classes) flags |= PCRE2_UCP;
    if (options.caseless) flags |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                                     &error_offset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error_code, buffer, sizeof buffer);
        return fail(Error::Kind::InvalidInput, "invalid regular expression at offset " + std::to_string(error_offset) +
                                                   ": " + reinterpret_cast<const char*>(buffer));
    }
    auto holder = std::make_shared<Code>();
    holder->code = code;
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is unavailable
    holder->limits = pcre2_match_context_create(nullptr);
    if (holder->limits == nullptr) return fail(Error::Kind::Internal, "no memory for a regular expression's limits");
    pcre2_set_match_limit(holder->limits, options.match_limit);
    pcre2_set_depth_limit(holder->limits, options.depth_limit);
    return Regex(std::move(holder));
}

bool Regex::search(std::string_view subject) const {
    MatchData md(code_->code);
    if (md.data == nullptr) return false;
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                               md.data, code_->limits);
    return rc >= 0;
}

Result<std::string> Regex::replace_all(std::string_view text,
                                       const std::function<std::string(const Match&)>& replace) const {
    MatchData md(code_->code);
    if (md.data == nullptr) return fail(Error::Kind::Internal, "no memory for a regular expression match");
    std::string out;
    std::size_t copied = 0;
    std::size_t offset = 0;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    while (offset <= text.size()) {
        const int rc =
            pcre2_match(code_->code, subject, text.size(), offset, PCRE2_NO_UTF_CHECK, md.data, code_->limits);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            PCRE2_UCHAR buffer[256];
            pcre2_get_error_message(rc, buffer, sizeof buffer);
            return fail(Error::Kind::Internal,
                        std::string("a regular expression match failed: ") + reinterpret_cast<const char*>(buffer));
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
        const std::uint32_t pairs = pcre2_get_ovector_count(md.data);
        Match m;
        m.groups.reserve(pairs);
        for (std::uint32_t g = 0; g < pairs; ++g) {
            if (ov[2 * g] == PCRE2_UNSET || g >= static_cast<std::uint32_t>(rc)) {
                m.groups.emplace_back(std::string_view::npos, std::string_view::npos);
            } else {
                m.groups.emplace_back(ov[2 * g], ov[2 * g + 1]);
            }
        }
        const std::size_t start = ov[0];
        const std::size_t end = ov[1];
        out.append(text.substr(copied, start - copied));
        out.append(replace(m));
        copied = end;
        if (end == start) {
            // An empty match: step over one character so the search moves on.
            if (end >= text.size()) break;
            std::size_t step = 1;
            while (end + step < text.size() && (static_cast<unsigned char>(text[end + step]) & 0xC0) == 0x80) ++step;
            out.append(text.substr(end, step));
            copied = end + step;
            offset = end + step;
        } else {
            offset = end;
        }
    }
    if (copied < text.size()) out.append(text.substr(copied));
    return out;
}

}  // namespace quorvane::base
