#include "graph/json_text.hpp"

#include <cstddef>

namespace quorvane::core::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, sizeof escape);
}

// The bytes that may follow a lead byte: how many, and the range allowed
// for the first of them (the rest are 80..BF). Ranges narrower than 80..BF
// keep out overlong forms, the surrogates and code points past U+10FFFF.
struct Lead {
    int continuations = 0;  // 0: the byte cannot start a sequence
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1};
    if (c == 0xE0) return {2, 0xA0, 0xBF};
    if (c == 0xED) return {2, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {2};
    if (c == 0xF0) return {3, 0x90, 0xBF};
    if (c == 0xF4) return {3, 0x80, 0x8F};
    if (c >= 0xF1 && c <= 0xF3) return {3};
    return {};
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    const std::size_t size = text.size();
    std::size_t run = 0;  // start of the bytes not written yet, all copied as they are
    std::size_t i = 0;
    while (i < size) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_plain(c)) {
            ++i;
            continue;
        }
        out.append(text.data() + run, i - run);
        if (c < 0x80) {
            append_escape(out, c);
            run = ++i;
            continue;
        }
        Lead lead = lead_of(c);
        if (lead.continuations == 0) {
            out += kReplacement;
            run = ++i;
            continue;
        }
        std::size_t next = i + 1;
        bool whole = true;
        for (int k = 0; k < lead.continuations; ++k, ++next) {
            const auto b = next < size ? static_cast<unsigned char>(text[next]) : 0;
            if (next >= size || b < lead.low || b > lead.high) {
                whole = false;
                break;
            }
            lead.low = 0x80;
            lead.high = 0xBF;
        }
        if (whole) {
            run = i;  // copied with the plain bytes after it
        } else {
            out += kReplacement;
            run = next;  // the breaking byte starts over (past the end: nothing left)
        }
        i = next;
    }
    out.append(text.data() + run, size - run);
    out += '"';
}

}  // namespace quorvane::core::detail
