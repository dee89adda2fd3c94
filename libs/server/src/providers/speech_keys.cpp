#include "quorvane/server/providers/speech_keys.hpp"

#include <algorithm>

#include "quorvane/base/text.hpp"

namespace quorvane::server {
namespace {

// Blank in the Unicode sense (White_Space), so a key pasted with a no-break
// space or an ideographic space alone counts as no key.
bool only_blanks(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

}  // namespace

Result<std::optional<std::string>> speech_provider_key(const SpeechProviderRef& provider,
                                                       const SpeechKeyReaders& readers) {
    const auto& read = provider.key_in_provider_connections ? readers.connection_key : readers.speech_key;
    if (!read) return fail(Error::Kind::Internal, "no reader of stored keys for provider " + provider.id);
    auto key = QV_TRY(read(provider.id));
    if (!key || only_blanks(*key)) return std::optional<std::string>();
    return key;
}

base::OrderedJson mark_voice_on_list(base::OrderedJson written_entry, std::string_view voice_id,
                                     std::span<const std::string> listed_ids) {
    bool on_list = std::any_of(listed_ids.begin(), listed_ids.end(),
                               [&](const std::string& listed) { return listed == voice_id; });
    if (!written_entry.is_object()) written_entry = base::OrderedJson::object();
    written_entry["on_list"] = on_list;
    return written_entry;
}

}  // namespace quorvane::server
