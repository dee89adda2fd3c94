#pragma once
// Where a speech or hearing provider's key is found, and which voices of a
// voice library a provider already lists.
//
// The key files themselves (providers.json, speech-keys.json) are read by the
// provider and speech areas; these helpers take those readers as plain
// callables so that they stay free of both.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

// A speech or hearing provider as the key lookup sees it.
struct SpeechProviderRef {
    std::string id;
    bool key_in_provider_connections = false;  // keeps its key in providers.json
};

// The two readers of stored keys. Each gives the stored key text for an id
// (none when no record), or the error of reading its file.
struct SpeechKeyReaders {
    // api_key of the provider connection of this kind (find_provider_connection).
    std::function<Result<std::optional<std::string>>(std::string_view kind)> connection_key;
    // api_key of the first speech-keys.json record for this provider (find_speech_key).
    std::function<Result<std::optional<std::string>>(std::string_view provider)> speech_key;
};

// The key the provider must send: read from the provider connections or the
// speech keys as the provider says; none when there is no record or the key is
// empty or only white space; otherwise the key as stored (not trimmed).
Result<std::optional<std::string>> speech_provider_key(const SpeechProviderRef& provider,
                                                       const SpeechKeyReaders& readers);

// The first record of `loaded` (the result of reading speech-keys.json) whose
// `provider` equals `provider` exactly; a read error passes through.
template <class Key, class E>
std::expected<std::optional<Key>, E> find_speech_key(std::expected<std::vector<Key>, E> loaded,
                                                     std::string_view provider) {
    if (!loaded) return std::unexpected(std::move(loaded).error());
    for (auto& key : *loaded)
        if (key.provider == provider) return std::optional<Key>(std::move(key));
    return std::optional<Key>();
}

// Adds "on_list" to an entry's JSON form: true when `voice_id` is among
// `listed_ids`. A form that is not an object is replaced by an empty object.
base::OrderedJson mark_voice_on_list(base::OrderedJson written_entry, std::string_view voice_id,
                                     std::span<const std::string> listed_ids);

// For each voice-library entry, in order: its JSON form (through to_json)
// with "on_list" set to whether the provider's voice list (built-in voices,
// then added voices, given by id) holds the entry's voice id, compared byte
// for byte. `voice_id_of` gives an entry's voice id. An entry that cannot be
// written starts from an empty object.
template <class Entry, class VoiceIdOf>
std::vector<base::OrderedJson> mark_voices_on_list(std::vector<Entry> entries, std::span<const std::string> listed_ids,
                                                   VoiceIdOf voice_id_of) {
    std::vector<base::OrderedJson> marked;
    marked.reserve(entries.size());
    for (auto& entry : entries) {
        base::OrderedJson written = base::OrderedJson::object();
        try {
            written = base::OrderedJson(entry);
        } catch (const std::exception&) {
            written = base::OrderedJson::object();
        }
        marked.push_back(mark_voice_on_list(std::move(written), voice_id_of(entry), listed_ids));
    }
    return marked;
}

}  // namespace quorvane::server
