#define PCRE2_CODE_UNIT_WIDTH 8
#include "quorvane/base/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

namespace quorvane::base {

struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* limits = nullptr;
    bool jit = false;
    std::size_t jit_stack_max = 0;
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

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

Result<std::optional<Regex::Span>> find_with(const pcre2_code* code, pcre2_match_data* data,
                                             pcre2_match_context* context, std::string_view subject, std::size_t offset,
                                             Regex::FindFlags flags) {
    std::uint32_t options = 0;
    if (flags.anchored) options |= PCRE2_ANCHORED;
    if (flags.known_utf8) options |= PCRE2_NO_UTF_CHECK;
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options, data, context);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    // A subject that is not UTF-8 (checked by PCRE2) matches nothing.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return std::nullopt;
    if (rc < 0) return fail(Error::Kind::Internal, pcre2_message(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    return Regex::Span{ov[0], ov[1]};
}

}  // namespace

struct Regex::Matcher::Scratch {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    ~Scratch() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
};

Regex::Matcher::Matcher(const Regex& regex) : code_(regex.code_), scratch_(std::make_unique<Scratch>()) {
    scratch_->data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    scratch_->context = pcre2_match_context_copy(code_->limits);
    if (code_->jit && code_->jit_stack_max != 0 && scratch_->context != nullptr) {
        scratch_->stack = pcre2_jit_stack_create(32 * 1024, code_->jit_stack_max, nullptr);
        if (scratch_->stack != nullptr) pcre2_jit_stack_assign(scratch_->context, nullptr, scratch_->stack);
    }
}
Regex::Matcher::~Matcher() = default;
Regex::Matcher::Matcher(Matcher&&) noexcept = default;
Regex::Matcher& Regex::Matcher::operator=(Matcher&&) noexcept = default;

Result<std::optional<Regex::Span>> Regex::Matcher::find(std::string_view subject, std::size_t offset, FindFlags flags) {
    if (scratch_->data == nullptr || scratch_->context == nullptr)
        return fail(Error::Kind::Internal, "no memory for a regular expression match");
    return find_with(code_->code, scratch_->data, scratch_->context, subject, offset, flags);
}

Result<Regex> Regex::compile(std::string_view pattern, const Options& options) {
    std::uint32_t flags = options.utf ? PCRE2_UTF : 0;
    if (options.utf && options.unicode_classes) flags |= PCRE2_UCP;
    if (options.caseless) flags |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error_code,
                                     &error_offset, nullptr);
    if (code == nullptr) {
        return fail(Error::Kind::InvalidInput,
                    pcre2_message(error_code) + " at offset " + std::to_string(error_offset));
    }
    auto holder = std::make_shared<Code>();
    holder->code = code;
    // The interpreter serves when the JIT is unavailable.
    holder->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    holder->jit_stack_max = options.jit_stack_max;
    holder->limits = pcre2_match_context_create(nullptr);
    if (holder->limits == nullptr) return fail(Error::Kind::Internal, "no memory for a regular expression's limits");
    pcre2_set_match_limit(holder->limits, options.match_limit);
    pcre2_set_depth_limit(holder->limits, options.depth_limit);
    if (options.heap_limit_kib != 0) pcre2_set_heap_limit(holder->limits, options.heap_limit_kib);
    return Regex(std::move(holder));
}

Regex Regex::fixed(std::string_view pattern, const Options& options) {
    auto regex = compile(pattern, options);
    if (!regex) throw std::logic_error("a fixed pattern does not compile: " + std::string(pattern));
    return std::move(*regex);
}

bool Regex::search(std::string_view subject) const {
    auto found = find(subject);
    return found && found->has_value();
}

Result<std::optional<Regex::Span>> Regex::find(std::string_view subject, std::size_t offset, FindFlags flags) const {
    MatchData md(code_->code);
    if (md.data == nullptr) return fail(Error::Kind::Internal, "no memory for a regular expression match");
    return find_with(code_->code, md.data, code_->limits, subject, offset, flags);
}

Result<std::vector<Regex::Span>> Regex::find_all(std::string_view subject) const {
    MatchData md(code_->code);
    if (md.data == nullptr) return fail(Error::Kind::Internal, "no memory for a regular expression match");
    std::vector<Span> out;
    std::size_t offset = 0;
    while (offset <= subject.size()) {
        auto found = QV_TRY(find_with(code_->code, md.data, code_->limits, subject, offset, {}));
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
        if (rc < 0) return fail(Error::Kind::Internal, pcre2_message(rc));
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
