/*
 * Validates, decodes, trims, splits, recases and escapes UTF-8 held in byte strings. Two decoders
 * do the reading: utf8_sequence_at, which reports a bad sequence as length 0, serves validation,
 * the reversible name coding and trimming, while ICU's U8_NEXT, which reports it as a negative
 * code point, serves counting, collapsing, splitting and control escaping. Malformed bytes do not
 * raise an error; each function settles for itself whether to keep, replace or escape them. The
 * functions share no mutable state, and those that return string_view point into the caller's
 * bytes, which must outlive the result.
 */
#include "quorvane/base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>

namespace quorvane::base {
namespace {

// ICU's UTF-8 macros index with int32_t; longer inputs are handled up to that size.
int32_t clamp_length(std::string_view text) {
    return text.size() > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(text.size());
}

using CaseMapPtr = std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>;

// ICU's C case mapping on UTF-8; grows the output once when the first guess is short.
template <typename F>
std::string map_case(std::string_view text, F&& fn) {
    // Lengths passed to ICU are int32_t, so the limit leaves room for a result three times as long
    // as the input. Text above it comes back unchanged, as does text on which ICU reports a
    // failure.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the case map on every return below.
    CaseMapPtr map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    std::string out(text.size() + 16, '\0');
    auto length = clamp_length(text);
    // When the buffer is too small, ICU still returns the full length the result needs, and that
    // sizes the second attempt.
    int32_t needed = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // ICU functions return at once when the status passed in already holds a failure, so it
        // has to be cleared before the second call.
        status = U_ZERO_ERROR;
        // The exact length leaves no room for a terminating NUL; ICU reports that as a warning,
        // which U_FAILURE does not count as a failure.
        out.assign(static_cast<std::size_t>(needed), '\0');
        needed = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    // Cuts off the spare bytes of the first guess, which would otherwise stay as NULs at the end.
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

// Covers the C0 controls, DEL, the C1 controls, and the line and paragraph separators, which can
// break a line although they are not controls by category.
bool is_escaped_control(UChar32 c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

}  // namespace

// Decodes the sequence that starts at i and returns its length, 1 to 4, or 0 when it is malformed
// or cut off, in which case out is left untouched. The caller must ensure i < text.size(). For E2
// 82 AC the lead gives c = 2, the next byte makes it 0x82, and the last makes it 0x20AC, so the
// result is 3.
std::size_t utf8_sequence_at(std::string_view text, std::size_t i, char32_t& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned char b = p[i];
    if (b < 0x80) {
        out = b;
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t c = 0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2, c = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3, c = b & 0x07;
        // A lower second byte would encode a value that has a shorter form: F0 8F BF BF would give
        // U+FFFF, which fits in three bytes.
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // n - i includes the lead byte, so it must be greater than need for the whole sequence to fit.
    if (n - i <= need) return 0;
    for (std::size_t j = 1; j <= need; ++j) {
        const unsigned char next = p[i + j];
        if (next < (j == 1 ? lo : 0x80) || next > (j == 1 ? hi : 0xBF)) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    out = c;
    return need + 1;
}

// Returns the offset of the lead byte of the first bad sequence, not of the byte that spoils it:
// for 61 E2 28 the answer is 1. Empty text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    char32_t c = 0;
    for (std::size_t i = 0; i < text.size();) {
        // ASCII runs are passed eight bytes at a time.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            // memcpy reads the word without requiring text.data() + i to be aligned.
            std::memcpy(&word, text.data() + i, 8);
            // The mask picks the top bit of each byte, so the test gives the same answer in either
            // byte order.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        // Reached when fewer than eight bytes remain or one of the next eight is not ASCII; single
        // steps lead up to that byte.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_at(text, i, c);
        if (len == 0) return i;
        i += len;
    }
    return std::nullopt;
}

// Encodes without checking, so the caller must pass a valid scalar value, not a surrogate or
// anything above U+10FFFF. U+20AC takes the third branch: E0 | 2, 80 | 2 and 80 | 2C give E2 82
// AC.
void append_utf8(std::string& out, char32_t c) {
    const auto cp = static_cast<std::uint32_t>(c);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text); }

// The result is valid UTF-8 for any input. The decoding is spelled out here because
// utf8_sequence_at returns only 0 on failure, while this loop must know how many bytes matched
// first. For E2 82 41, j stops at 2, so the first two bytes become one U+FFFD and the 41 is then
// read as 'A'.
std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;  // no overlong forms
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            // A stray continuation byte or an impossible lead is replaced on its own.
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Take as many valid continuation bytes as fit; a short sequence is
        // one maximal ill-formed subpart and becomes one U+FFFD.
        std::size_t j = 1;
        while (j <= need && i + j < n) {
            const unsigned char c = p[i + j];
            const unsigned char min = j == 1 ? lo : 0x80;
            const unsigned char max = j == 1 ? hi : 0xBF;
            if (c < min || c > max) break;
            ++j;
        }
        if (j == need + 1) {
            out.append(bytes.substr(i, j));
        } else {
            out.append(kReplacement);
        }
        // j is at least 1, so the loop advances. The byte that broke a sequence is not consumed,
        // since it may begin the next one.
        i += j;
    }
    return out;
}

namespace {

// The bytes of U+FFFD, which serve as the escape mark in the name coding below: the mark is
// followed by two upper-case hex digits for one raw byte.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // upper case only: one text per name
}

void append_escaped_byte(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += kReplacementChar;
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

}  // namespace

// Turns arbitrary bytes into valid UTF-8 from which lossless_name_bytes restores the same bytes.
// The bytes 61 FF become 'a', U+FFFD, 'F', 'F'.
std::string lossless_name_text(std::string_view bytes) {
    // Valid text passes unchanged only if it holds no U+FFFD, because a real one could be taken
    // for an escape mark on the way back.
    if (is_valid_utf8(bytes) && bytes.find(kReplacementChar) == std::string_view::npos) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    char32_t c = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_at(bytes, i, c);
        // A real U+FFFD is escaped too and comes out as three escapes, for EF, BF and BD. After a
        // failed decode c still holds an older value, which does not matter because len == 0
        // already selects this branch.
        if (len == 0 || c == U'\uFFFD') {
            // A bad sequence has length 0 but must use up one byte; the bytes after it are then
            // judged afresh.
            for (std::size_t k = 0; k < std::max<std::size_t>(len, 1); ++k)
                append_escaped_byte(out, static_cast<unsigned char>(bytes[i + k]));
            i += std::max<std::size_t>(len, 1);
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

// Reverses lossless_name_text. A mark that is not followed by two upper-case hex digits is no
// escape and is copied as it stands.
std::string lossless_name_bytes(std::string_view text) {
    if (text.find(kReplacementChar) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // An escape takes five bytes, three for the mark and two for the digits, so the size test
        // keeps both digit reads in range.
        if (text.substr(i, kReplacementChar.size()) == kReplacementChar && i + 5 <= text.size()) {
            const int hi = hex_digit(text[i + 3]);
            const int lo = hex_digit(text[i + 4]);
            if (hi >= 0 && lo >= 0) {
                // The digits "C3" give 12 << 4 | 3, the byte 0xC3.
                out += static_cast<char>((hi << 4) | lo);
                i += 5;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Only A to Z are folded, whatever the locale; bytes of multi-byte characters must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Bytes from 0x80 up are left alone, so multi-byte sequences stay whole and the length does not
// change.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string to_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

// The length may change: the two bytes of U+00DF become "SS", for instance.
std::string to_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

// Folded text is for caseless comparison rather than for display.
std::string case_fold(std::string_view text) { return map_case(text, ucasemap_utf8FoldCase); }

// Lists the code points with Unicode's White_Space property. The zero-width space U+200B does not
// have it and so is not trimmed.
bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length of the white-space scalar at i, 0 when there is none (or the byte is invalid).
std::size_t space_at(std::string_view text, std::size_t i) {
    char32_t c = 0;
    const std::size_t len = utf8_sequence_at(text, i, c);
    return len != 0 && is_unicode_whitespace(c) ? len : 0;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// An invalid byte counts as content and stops the trim. Text made up of white space alone gives an
// empty view.
std::string_view trim_unicode_whitespace_start(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t len = space_at(text, start);
        if (len == 0) break;
        start += len;
    }
    return text.substr(start);
}

std::string_view trim_unicode_whitespace_end(std::string_view text) {
    // Scanned forward so that multi-byte spaces are recognised; `end` follows
    // the last byte that is not white space.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t len = space_at(text, i); len != 0) {
            i += len;
        } else {
            char32_t c = 0;
            const std::size_t len_other = utf8_sequence_at(text, i, c);
            // An invalid byte is content as well; stepping over just one byte lets the scan pick
            // up again at the next valid sequence.
            i += len_other == 0 ? 1 : len_other;
            end = i;
        }
    }
    return text.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    return trim_unicode_whitespace_end(trim_unicode_whitespace_start(text));
}

std::string_view trim_ascii_whitespace(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// The characters form a set of single bytes, so a multi-byte character in it would match by its
// separate bytes.
std::string_view trim_chars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    // Once the first search has found a byte outside the set, the last search finds one too, so
    // its result needs no check.
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// A newline ends a line rather than separating two, so a final one adds no empty line:
// "a\r\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto nl = text.find('\n', begin);
        if (nl == std::string_view::npos) {
            // The last piece has no newline after it and is kept whole, including a '\r' at its
            // end.
            lines.push_back(text.substr(begin));
            break;
        }
        std::string_view line = text.substr(begin, nl - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        begin = nl + 1;
    }
    return lines;
}

// Each run of white space becomes one space, and runs at either end vanish: "  a \t b " gives "a
// b".
std::string collapse_unicode_whitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = clamp_length(text);
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    for (int32_t i = 0; i < length;) {
        int32_t before = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) i = before + 1;  // an invalid byte is kept as it is
        if (c >= 0 && u_isUWhiteSpace(c)) {
            // The space is only noted here and written before the next visible character, so a
            // trailing run leaves nothing behind. While out is empty the run is a leading one and
            // is not noted.
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back(' ');
        gap = false;
        out.append(text.substr(static_cast<std::size_t>(before), static_cast<std::size_t>(i - before)));
    }
    return out;
}

// Counts code points, not what a reader sees as one character: a letter followed by a combining
// accent counts as two.
std::size_t char_count(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = clamp_length(text);
    std::size_t count = 0;
    for (int32_t i = 0; i < length; ++count) {
        UChar32 c;
        int32_t before = i;
        U8_NEXT(s, i, length, c);
        if (c < 0) i = before + 1;  // each invalid byte is one unit
    }
    return count;
}

// Cuts between code points, so no valid sequence is split. With a limit of 2, 'a', U+00E9, 'b' is
// cut after three bytes.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = clamp_length(text);
    int32_t i = 0;
    for (std::size_t count = 0; i < length && count < max_chars; ++count) {
        UChar32 c;
        int32_t before = i;
        U8_NEXT(s, i, length, c);
        if (c < 0) i = before + 1;
    }
    return text.substr(0, static_cast<std::size_t>(i));
}

// Makes text printable on one line. Backslashes already present are copied unchanged, so the
// output cannot be decoded back without ambiguity.
std::string escape_control_chars(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = clamp_length(text);
    std::string out;
    out.reserve(text.size());
    char buf[16];
    for (int32_t i = 0; i < length;) {
        int32_t before = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", s[before]);
            out += buf;
            // U8_NEXT may have stepped over several bytes of a bad sequence; going back to the one
            // after the first gives each its own escape.
            i = before + 1;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_escaped_control(c)) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.append(text.substr(static_cast<std::size_t>(before), static_cast<std::size_t>(i - before)));
        }
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // would be escaped as controls.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char escape[12];
                    std::snprintf(escape, sizeof escape, "\\u{%x}",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escape;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// The plain space has to be accepted first, since its category is among those refused below.
// Combining marks are refused because they would attach to the opening quote.
bool prints_as_itself(char32_t c) {
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK: return false;
        default: return true;
    }
}

}  // namespace

std::string char_literal(char32_t c) {
    std::string out = "'";
    switch (c) {
        case U'\'': out += "\\'"; break;
        case U'\\': out += "\\\\"; break;
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\0': out += "\\0"; break;
        default:
            if (prints_as_itself(c)) {
                char bytes[4];
                int32_t length = 0;
                UBool failed = false;
                U8_APPEND(reinterpret_cast<uint8_t*>(bytes), length, 4, static_cast<UChar32>(c), failed);
                // U8_APPEND refuses values that UTF-8 cannot encode; those drop through to the
                // numeric form, while the break skips it.
                if (!failed) {
                    out.append(bytes, static_cast<std::size_t>(length));
                    break;
                }
            }
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
            out += escape;
    }
    out += "'";
    return out;
}

// Runs of white space yield no empty pieces, and blank or empty text yields an empty vector.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = clamp_length(text);
    std::vector<std::string_view> pieces;
    int32_t start = -1;  // the first byte of the piece being read, -1 between pieces
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An invalid byte has a negative c and so counts as part of a piece.
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && start >= 0) {
            // The piece ends at the first byte of the space, not at i, which already lies past it.
            pieces.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    if (start >= 0)
        pieces.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length - start)));
    return pieces;
}

// A word is a run of alphabetic or numeric code points, and everything else separates: "it's 3rd"
// gives "it", "s" and "3rd". An invalid byte ends a word.
std::vector<std::string_view> split_alphanumeric_words(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = clamp_length(text);
    std::vector<std::string_view> words;
    int32_t start = -1;  // the first byte of the word being read, -1 between words
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        bool word = false;
        if (c >= 0) {
            const auto type = u_charType(c);
            word = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                   type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        }
        if (!word && start >= 0) {
            words.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (word && start < 0) {
            start = at;
        }
    }
    if (start >= 0)
        words.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length - start)));
    return words;
}

std::string without_whole_secret(std::string text, std::string_view secret) {
    // A very short secret would also match ordinary words, so it is not masked.
    if (secret.size() < kShortestMaskedSecret) return text;
    // The search resumes after the five characters of "[key]", so a mask is not searched again and
    // the loop ends even if the secret occurs inside the mask.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5))
        text.replace(at, secret.size(), "[key]");
    return text;
}

std::string without_secret(std::string text, std::string_view secret) {
    constexpr std::size_t kShortest = kShortestMaskedSecret;
    if (secret.size() < kShortest) return text;
    // Whole copies go first, which leaves only a cut-off head for the step below to find.
    text = without_whole_secret(std::move(text), secret);
    // A peer's words are shown cut to a length, and the cut may fall inside
    // the quoted secret: a head of it that ends the text, or stands before
    // the ellipsis that marks the cut, is the secret too. The head begins at
    // the secret's first visible character (a key pasted with a blank before
    // it is quoted without).
    const std::string_view visible = trim_unicode_whitespace_start(secret);
    std::string_view quoted = text;
    // Only the view is shortened, so the ellipsis stays in the text after the mask.
    if (quoted.ends_with("\u2026")) quoted.remove_suffix(std::string_view("\u2026").size());
    // The longest head is tried first, because a shorter one may match the same ending and would
    // leave the start of the secret readable.
    for (std::size_t n = std::min(quoted.size(), visible.size()); n >= kShortest; --n) {
        if (quoted.ends_with(visible.substr(0, n))) {
            // The replacement may move the storage that quoted points into, so the loop must end
            // here.
            text.replace(quoted.size() - n, n, "[key]");
            break;
        }
    }
    return text;
}

}  // namespace quorvane::base
