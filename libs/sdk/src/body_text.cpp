// Decoding an error answer's body in the charset its Content-Type names.
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <vector>

#include "quorvane/base/text.hpp"
#include "quorvane/sdk/openai_compat.hpp"

namespace quorvane::sdk {

namespace {

// Changes only A to Z, whatever the locale, and lets bytes above 127 through untouched. It serves
// both the parameter name and the charset name, so "Charset=GBK" and "charset=gbk" are treated
// alike.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The `charset` parameter of a Content-Type value, unquoted; empty when none.
std::string charset_of(std::string_view content_type) {
    // The search starts at the first semicolon, so the media type itself is never taken for a
    // parameter. For `text/html; Charset="GBK"` the parameter is cut out, trimmed, split at the
    // equals sign and unquoted to GBK.
    std::size_t pos = 0;
    while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
        ++pos;
        // For the last parameter the inner find gives npos; npos - pos is still at least the rest
        // of the text, and substr clamps it to the end.
        std::string_view param = content_type.substr(pos, content_type.find(';', pos) - pos);
        while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
        auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = param.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (lower_ascii(name) != "charset") continue;
        std::string_view value = param.substr(eq + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Converts in two steps, charset to UTF-16 and UTF-16 to UTF-8. A charset ICU cannot open, or a
// failed step, gives nullopt and leaves the fallback to the caller.
std::optional<std::string> convert_to_utf8(std::string_view body, const std::string& charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> from(ucnv_open(charset.c_str(), &status));
    if (U_FAILURE(status) || !from) return std::nullopt;
    // Undecodable bytes become U+FFFD (ICU's default substitution when converting to Unicode).
    std::vector<UChar> utf16(body.size() * 2 + 16);
    // A failure has already returned, so this clears at most a warning left by opening the
    // converter.
    status = U_ZERO_ERROR;
    int32_t n16 = ucnv_toUChars(from.get(), utf16.data(), static_cast<int32_t>(utf16.size()), body.data(),
                                static_cast<int32_t>(body.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::unique_ptr<UConverter, ConverterCloser> to(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status) || !to) return std::nullopt;
    // One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair takes four for two units),
    // so 10 units get 46 bytes. The string is cut to the written length afterwards.
    std::string out(static_cast<std::size_t>(n16) * 3 + 16, '\0');
    int32_t n8 = ucnv_fromUChars(to.get(), out.data(), static_cast<int32_t>(out.size()), utf16.data(), n16, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n8));
    return out;
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    std::string charset = lower_ascii(charset_of(content_type));
    // The size cap also keeps the int32_t lengths above in range: a body of 2^28 bytes gives
    // 536870928 UTF-16 units of buffer and at most about 1.61 billion bytes of output, below 2^31.
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || body.size() > (1u << 28))
        return base::utf8_lossy(body);
    return convert_to_utf8(body, charset).value_or(base::utf8_lossy(body));
}

}  // namespace quorvane::sdk
