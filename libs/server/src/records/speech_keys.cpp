/*
 * Fetches a speech provider's stored key through one of two readers handed in by the caller, and
 * marks a voice's JSON entry with whether its id is among the listed ids.
 */
#include "quorvane/server/records/speech_keys.hpp"

#include <algorithm>

namespace quorvane::server {
namespace {

bool only_blanks(std::string_view text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

Result<std::optional<std::string>> speech_provider_key(const SpeechProviderRef& provider,
                                                       const SpeechKeyReaders& readers) {
    const auto& read = provider.key_in_provider_connections ? readers.connection_key : readers.speech_key;
    // An unset reader is an internal error, which keeps it apart from a key that is simply not
    // stored.
    if (!read) return fail(Error::Kind::Internal, "no reader of stored keys for provider " + provider.id);
    auto key = QV_TRY(read(provider.id));
    // A key of blanks alone counts as no key; any other is returned untrimmed.
    if (!key || only_blanks(*key)) return std::optional<std::string>();
    return key;
}

OrderedJson mark_voice_on_list(OrderedJson written_entry, std::string_view voice_id,
                               std::span<const std::string> listed_ids) {
    bool on_list = std::any_of(listed_ids.begin(), listed_ids.end(),
                               [&](const std::string& listed) { return listed == voice_id; });
    // Setting a member by name on an array or a text would throw, so such an entry is replaced,
    // losing its old value.
    if (!written_entry.is_object()) written_entry = OrderedJson::object();
    written_entry["on_list"] = on_list;
    return written_entry;
}

}  // namespace quorvane::server
