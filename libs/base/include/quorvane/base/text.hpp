#pragma once
// Unicode-aware text helpers (ICU) for UTF-8 strings. Invalid UTF-8 never
// crashes them: each invalid byte counts as one unit, and the case mappings
// pass invalid bytes through unchanged.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base {

// Length of the well-formed UTF-8 sequence at text[i] (1 to 4), 0 when none
// starts there (overlong forms, surrogates and values past U+10FFFF are not
// UTF-8). Stores the scalar value in `out` when one is found.
std::size_t utf8_sequence_at(std::string_view text, std::size_t i, char32_t& out);

// The offset of the first byte that does not begin a well-formed sequence.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of the scalar value `c` (1 to 4 bytes).
void append_utf8(std::string& out, char32_t c);

// `bytes` as UTF-8 text: every maximal ill-formed subpart (a stray byte, or the
// valid start of a sequence that breaks off) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A file name's bytes as text that keeps them all: each byte that belongs to
// no well-formed UTF-8 character, and each byte of a U+FFFD the name really
// holds, becomes U+FFFD followed by the byte in two upper-case hex digits
// ("\xE9.txt" -> "\uFFFDE9.txt"). Every other UTF-8 name is its own text, byte
// for byte. Two names never share a text, and lossless_name_bytes reads it back.
std::string lossless_name_text(std::string_view bytes);

// The bytes whose lossless_name_text is `text`: each U+FFFD followed by two
// hex digits is that byte; everything else, a lone U+FFFD too, stays as it is.
std::string lossless_name_bytes(std::string_view text);

// Equality ignoring the case of ASCII letters only ("Core" == "core"; other
// bytes must match exactly).
bool iequals_ascii(std::string_view a, std::string_view b);

// ASCII letters lower-cased; every other byte as it is ("ÄB" -> "Äb").
std::string ascii_lower(std::string_view text);
// ASCII letters upper-cased; every other byte as it is.
std::string ascii_upper(std::string_view text);

// Full Unicode lower-casing, locale-independent ("ÄÖ" -> "äö", "İ" -> "i̇").
std::string to_lower(std::string_view text);
// Full Unicode upper-casing, locale-independent ("straße" -> "STRASSE").
std::string to_upper(std::string_view text);
// Unicode default case folding, for case-insensitive comparison ("Straße" -> "strasse").
std::string case_fold(std::string_view text);

// The White_Space property: U+0009..U+000D, space, U+0085, NBSP, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c);

// ---- trims: each result views `text` ----
// Unicode white space (is_unicode_whitespace); an invalid byte is not white space.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string_view trim_unicode_whitespace_start(std::string_view text);
std::string_view trim_unicode_whitespace_end(std::string_view text);
// ASCII white space: space, \t, \n, \v, \f, \r (C's isspace).
std::string_view trim_ascii_whitespace(std::string_view text);
// Any of the bytes in `chars`, at both ends.
std::string_view trim_chars(std::string_view text, std::string_view chars);

// Lines of `text`: a line ends at "\n" (one "\r" right before it is dropped);
// the text after the last "\n" is a line only when it is not empty. Views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);
// The words of `text` (split at every run of Unicode white space) joined by
// single blanks; leading and trailing white space disappear ("  a \u3000 b\n"
// -> "a b").
std::string collapse_unicode_whitespace(std::string_view text);

// Number of code points (an invalid byte counts as one).
std::size_t char_count(std::string_view text);

// `text` with every `secret` in it put as "[key]" (a peer that quotes a
// credential back must not carry it into a sentence of ours), and so a head
// of 6 or more of its characters that ends the text or stands before a final
// "…": a quote cut short. Secrets under 6 characters are left, since they
// would match ordinary words.
std::string without_secret(std::string text, std::string_view secret);
// Secrets shorter than this are never masked (too likely to stand in words).
inline constexpr std::size_t kShortestMaskedSecret = 6;
// Only the whole secret's places as "[key]", without the cut head rule of
// without_secret (for a text whose end is not the end of what is shown).
std::string without_whole_secret(std::string text, std::string_view secret);
// The longest prefix with at most `max_chars` code points; never cuts a
// multi-byte sequence. The result views `text`.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// Makes untrusted text safe for one log line: "\r" "\n" "\t" become the two
// characters \r \n \t, a backslash stays as is, other control characters
// (C0, DEL, C1, U+2028/U+2029) become \u{XX}, and invalid UTF-8 bytes \xNN.
std::string escape_control_chars(std::string_view text);

// The debugging form of a text: in double quotes, with '"' and '\\' escaped
// by a backslash, "\n" "\r" "\t" "\0" as such and other ASCII control
// characters (and DEL) as \u{XX}. Other bytes are kept as they are.
std::string debug_quoted(std::string_view text);

// One character as a character literal in single quotes: '\'' and '\\'
// escaped by a backslash, tab, carriage return, line feed and NUL as \t \r \n
// \0, a character that does not print (controls, format and separator
// characters other than the space, unassigned, private use, combining marks)
// as \u{hex}, every other character as itself ('é', ' ').
std::string char_literal(char32_t c);

// The pieces of `text` between runs of Unicode white space (the White_Space
// property, as trim_unicode_whitespace); never an empty piece. Views into `text`.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// The words of `text`: maximal runs of Unicode alphanumeric characters
// (Alphabetic, or a number category Nd, Nl, No); everything else separates
// words and is dropped. "12-year-old" gives "12", "year", "old". Views into `text`.
std::vector<std::string_view> split_alphanumeric_words(std::string_view text);

}  // namespace quorvane::base
