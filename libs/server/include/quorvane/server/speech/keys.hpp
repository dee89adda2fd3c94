#pragma once
// The speech vendors' keys, kept in ~/.quorvane/USER/speech-keys.json (also
// read for the hearing vendors whose key lives there):
//
//   [
//     {
//       "provider": "fish",
//       "api_key": "...",
//       "saved_at": 1700000000
//     }
//   ]
//
// Pretty-printed with two spaces, no final line break, written 0600 through
// a temporary file and a rename. Every change reads the whole file, changes
// the list and replaces the file under one process-wide lock, so two
// overlapping changes never lose one another; a failed change leaves the
// file as it was. A file that does not parse is never rewritten: every
// operation fails with "Parse speech-keys.json: ..." until the user mends it.
// A key is never logged or answered; the page sees key_hint only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

struct SpeechKey {
    std::string provider;
    std::string api_key;
    std::uint64_t saved_at = 0;  // seconds since 1970 when first stored
    bool operator==(const SpeechKey&) const = default;
};

// ~/.quorvane/USER/speech-keys.json; creates nothing.
Result<std::filesystem::path> speech_keys_file();

// The list in file order; a missing or blank file is the empty list.
// provider and api_key required, saved_at 0 when absent, unknown members
// ignored, a repeated member refused.
Result<std::vector<SpeechKey>> load_speech_keys();
// The first entry of `provider` (exact match).
Result<std::optional<SpeechKey>> speech_key_for(std::string_view provider);
// Replaces the key of the first entry of `provider` (its saved_at and place
// kept) or appends a new entry stamped now; stores `key` as given.
Result<SpeechKey> store_speech_key(std::string_view provider, std::string_view key);
// Removes every entry of `provider`; false (and nothing written) when none.
Result<bool> remove_speech_key(std::string_view provider);
Status save_speech_keys(const std::vector<SpeechKey>& keys);

// Fewer than 10 characters: one bullet each; otherwise the first 5, "…"
// and the last 4.
std::string key_hint(const SpeechKey& key);

}  // namespace quorvane::server
