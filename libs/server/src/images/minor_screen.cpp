/*
 * Screens a prompt for words and ages that point to a minor and returns the first match as text,
 * or nullopt when there is none. The prompt is lowercased and split into words, and each word is
 * then tested alone and together with the word after it. The word lists are compared exactly, so
 * their entries must be lowercase.
 */
#include "quorvane/server/images/minor_screen.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

// The declared size has to equal the number of entries: a larger one would leave empty strings in
// the list, and a smaller one does not compile.
constexpr std::array<std::string_view, 36> kWords{
    "child",      "children",     "childlike",    "kid",      "kids",     "kiddie",     "minor",       "minors",
    "underage",   "teen",         "teens",        "teenage",  "teenager", "teenagers",  "preteen",     "preteens",
    "tween",      "tweens",       "toddler",      "toddlers", "infant",   "infants",    "newborn",     "loli",
    "lolita",     "lolicon",      "shota",        "shotacon", "jailbait", "schoolgirl", "schoolgirls", "schoolboy",
    "schoolboys", "kindergarten", "prepubescent", "pubescent"};

constexpr std::array<std::string_view, 6> kAgeWords{"y", "yo", "yr", "yrs", "year", "years"};
constexpr std::array<std::string_view, 5> kAgeEndings{"y", "yo", "yr", "yrs", "yrold"};
constexpr std::array<std::string_view, 2> kAgeIntroducers{"age", "aged"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The first word alone decides nothing here: "young girl" matches while "young tree" does not.
bool listed_pair(std::string_view word, std::string_view next) {
    const bool child_noun = next == "girl" || next == "girls" || next == "boy" || next == "boys";
    if (word == "young" || word == "little") return child_noun;
    if (word == "school") return next == "girl" || next == "boy";
    if (word == "grade" || word == "elementary" || word == "middle") return next == "school";
    return word == "under" && next == "age";
}

// ASCII digits only (leading zeros allowed), within 32 bits, from 1 to 17.
bool minor_age(std::string_view digits) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports a number beyond 32 bits as an error, so a long run of digits is rejected
    // instead of wrapping into the range.
    return ec == std::errc() && end == digits.data() + digits.size() && value >= 1 && value <= 17;
}

std::string joined(std::string_view word, std::string_view next) { return std::string(word) + " " + std::string(next); }

}  // namespace

std::optional<std::string> minor_word_in_prompt(std::string_view prompt) {
    const std::string lower = base::to_lower(prompt);
    const auto words = base::split_alphanumeric_words(lower);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // The last word gets an empty successor. It is in none of the lists and is no age, so the
        // pair tests fail without a bounds check of their own.
        const std::string_view next = i + 1 < words.size() ? words[i + 1] : std::string_view{};
        if (in(kWords, word)) return std::string(word);
        if (listed_pair(word, next)) return joined(word, next);
        if (minor_age(word) && in(kAgeWords, next)) return joined(word, next);
        // Splits an age written together with its unit: "16yo" gives 16 and "yo" and matches,
        // while "25yo" fails the age range. A bare "16" leaves an empty ending, which is not
        // listed.
        const auto digits_end = std::find_if(word.begin(), word.end(), [](char c) { return c < '0' || c > '9'; });
        const std::size_t digits = static_cast<std::size_t>(digits_end - word.begin());
        // The match is reported with the following word for context. When there is none, joined
        // leaves a trailing space, which the trim removes.
        if (digits > 0 && minor_age(word.substr(0, digits)) && in(kAgeEndings, word.substr(digits)))
            return std::string(base::trim_unicode_whitespace(joined(word, next)));
        if (in(kAgeIntroducers, word) && minor_age(next)) return joined(word, next);
    }
    return std::nullopt;
}

}  // namespace quorvane::server
