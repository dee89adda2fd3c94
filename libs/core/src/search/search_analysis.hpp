#pragma once
// The analysers of the full-text index and their registration with FTS5.
//
// FTS5 hands a tokenizer no column, so the raw fields (path, language) are
// stored behind a one-byte marker: a text that begins with kRawMarker is one
// term as a whole, anything else goes through the standard analyser. Raw
// terms therefore never meet the letter-and-digit terms of the standard one.
#include "quorvane/core/core_error.hpp"

#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

namespace quorvane::core::detail {

inline constexpr char kRawMarker = '\x01';
inline constexpr std::size_t kMaxTokenBytes = 40;
inline constexpr const char* kTokenizerName = "quorvane";

// A raw field's value as the index keeps it.
inline std::string raw_field(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 1);
    out += kRawMarker;
    out += value;
    return out;
}

// Token text, start byte, end byte (into the analysed text).
using TokenSink = std::function<void(std::string_view token, std::size_t start, std::size_t end)>;

// The standard analyser: runs of letters and digits (Unicode), lower-cased;
// runs longer than 40 bytes are dropped.
void analyse_standard(std::string_view text, const TokenSink& sink);

// Raw-marked text gives one term; anything else the standard analyser's.
void analyse_field(std::string_view text, const TokenSink& sink);

// Registers the tokenizer on one connection (tokenizers are per connection).
Status register_tokenizer(sqlite3* db);

}  // namespace quorvane::core::detail
