// A JSON string literal of a UTF-8 text, sixteen bytes at a time (SSE2, which
// every x86-64 has; elsewhere the bytewise writer does it).
#include "quorvane/base/json_events.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane::base {

#if defined(__SSE2__)
namespace {

// How many bytes the escape of each byte adds: '"', '\\' and the controls
// with a short form one, the other controls five (\u00XX), the rest none.
struct EscapeTable {
    std::uint8_t extra[256] = {};
    char short_form[256] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) extra[c] = 5;
        const char shorts[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                  {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
        for (const auto& [c, form] : shorts) {
            extra[static_cast<unsigned char>(c)] = 1;
            short_form[static_cast<unsigned char>(c)] = form;
        }
    }
};
constexpr EscapeTable kEscapes;

// One bit for each of the sixteen bytes at `p` that needs an escape.
inline unsigned special_mask(const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
    // Unsigned x <= 0x1f: the smaller of x and 0x1f is x itself.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1f)), x);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}

std::size_t escaped_extra(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t extra = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (unsigned mask = special_mask(p + i); mask != 0; mask &= mask - 1)
            extra += kEscapes.extra[static_cast<unsigned char>(p[i + __builtin_ctz(mask)])];
    }
    for (; i < n; ++i) extra += kEscapes.extra[static_cast<unsigned char>(p[i])];
    return extra;
}

inline char* write_escape(char* w, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *w++ = '\\';
    if (kEscapes.extra[c] == 1) {
        *w++ = kEscapes.short_form[c];
        return w;
    }
    w[0] = 'u', w[1] = '0', w[2] = '0', w[3] = kHex[c >> 4], w[4] = kHex[c & 0xF];
    return w + 5;
}

}  // namespace

void append_json_utf8_string(std::string& out, std::string_view utf8) {
    const std::size_t start = out.size();
    const std::size_t length = utf8.size() + escaped_extra(utf8) + 2;
    // The operation's own size argument is not used: GCC 12 passes the grown
    // capacity there when the string had to grow.
    out.resize_and_overwrite(start + length, [&](char* data, std::size_t) {
        const char* p = utf8.data();
        const std::size_t n = utf8.size();
        char* w = data + start;
        *w++ = '"';
        std::size_t i = 0;
        // Sixteen bytes are stored at once, the escapes' share written over
        // afterwards: what is left to write is never shorter than what is left
        // to read, so a store of sixteen bytes stays inside the text.
        while (i + 16 <= n) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const unsigned mask = special_mask(p + i);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
            if (mask == 0) {
                i += 16;
                w += 16;
                continue;
            }
            const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
            w = write_escape(w + plain, static_cast<unsigned char>(p[i + plain]));
            i += plain + 1;
        }
        for (; i < n; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            if (kEscapes.extra[c] == 0)
                *w++ = static_cast<char>(c);
            else
                w = write_escape(w, c);
        }
        *w = '"';
        return start + length;
    });
}

#else

void append_json_utf8_string(std::string& out, std::string_view utf8) { append_json_string(out, utf8); }

#endif

}  // namespace quorvane::base
