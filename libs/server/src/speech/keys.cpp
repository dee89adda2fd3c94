/*
 * Keeps the speech providers' keys as one JSON array on disk and reads that file again for each
 * lookup, with no copy held in memory. Operations that touch the file take one process-wide mutex
 * and then call the `_unlocked` helpers, which rely on it being held. A change loads the whole
 * list, edits it and writes the whole list back, so a file that fails to load stops the change
 * before anything is written.
 */
#include "quorvane/server/speech/keys.hpp"

#include <array>
#include <mutex>

#include "quorvane/base/json.hpp"
#include "quorvane/base/secret_json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/settings_file.hpp"
#include "quorvane/server/providers/speech_keys.hpp"

namespace quorvane::base::form {

// provider and api_key required, saved_at 0 when absent or null.
template <>
struct RecordForm<server::SpeechKey> {
    using M = server::SpeechKey;
    static constexpr std::string_view expecting = "struct SpeechKey";
    static constexpr std::array fields{
        field<&M::provider>("provider", Req),
        field<&M::api_key>("api_key", Req),
        field<&M::saved_at>("saved_at", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
using Keys = std::vector<SpeechKey>;

// Held across every read-change-write of speech-keys.json.
std::mutex& keys_lock() {
    // Not recursive: code that holds it must use the `_unlocked` helpers, since calling
    // load_speech_keys or save_speech_keys would lock it twice.
    static std::mutex lock;
    return lock;
}

Result<Keys> load_unlocked() {
    const auto path = QV_TRY(speech_keys_file());
    auto text = QV_TRY(settings::read_text(path));
    if (!text) return Keys{};
    // The lambda catches the early returns of QV_TRY, so syntax, shape and entry errors all get
    // the file name put in front below. One bad entry fails the whole load.
    auto parse = [&]() -> Result<Keys> {
        auto document = QV_TRY(base::parse_ordered_json_strict(*text, base::secret_file_json_options()));
        if (!document.is_array()) return std::unexpected(base::invalid_type(document, "a sequence"));
        Keys keys;
        for (const auto& entry : document) keys.push_back(QV_TRY(base::form::read_record_object<SpeechKey>(entry)));
        return keys;
    };
    auto keys = parse();
    if (!keys) return fail(Error::Kind::Parse, "Parse speech-keys.json: " + keys.error().message);
    return keys;
}

Status save_unlocked(const Keys& keys) {
    const auto path = QV_TRY(speech_keys_file());
    Json list = Json::array();
    for (const auto& key : keys) list.push_back(base::form::to_ordered_json(key));
    const auto text = QV_TRY(settings::pretty_json(list, "Serialize speech keys"));
    return settings::replace(path, text);
}

}  // namespace

Result<std::filesystem::path> speech_keys_file() { return settings::user_scope_file("speech-keys.json"); }

Result<std::vector<SpeechKey>> load_speech_keys() {
    std::lock_guard lock(keys_lock());
    return load_unlocked();
}

Result<std::optional<SpeechKey>> speech_key_for(std::string_view provider) {
    // The lock is already released here; the search runs on the loaded copy.
    return find_speech_key(load_speech_keys(), provider);
}

Result<SpeechKey> store_speech_key(std::string_view provider, std::string_view api_key) {
    std::lock_guard lock(keys_lock());
    auto keys = QV_TRY(load_unlocked());
    SpeechKey* stored = nullptr;
    for (auto& key : keys) {
        if (key.provider == provider) {
            // Replacing a key leaves the entry's position and saved_at as they were.
            key.api_key = std::string(api_key);
            stored = &key;
            break;
        }
    }
    if (!stored) {
        // A clock before 1970 gives 0, because casting -1 to unsigned would store
        // 18446744073709551615.
        const std::int64_t now = base::now_unix_seconds();
        keys.push_back(
            SpeechKey{std::string(provider), std::string(api_key), now > 0 ? static_cast<std::uint64_t>(now) : 0});
        // Taken after the push_back, which may move the elements.
        stored = &keys.back();
    }
    SpeechKey copy = *stored;
    QV_TRY(save_unlocked(keys));
    return copy;
}

Result<bool> remove_speech_key(std::string_view provider) {
    std::lock_guard lock(keys_lock());
    auto keys = QV_TRY(load_unlocked());
    // Erases every entry of the provider, duplicates included; with none found the file is not
    // rewritten.
    const auto removed = std::erase_if(keys, [&](const SpeechKey& key) { return key.provider == provider; });
    if (removed == 0) return false;
    QV_TRY(save_unlocked(keys));
    return true;
}

// The given list becomes the whole file: nothing is merged, and entries missing from it are
// dropped.
Status save_speech_keys(const std::vector<SpeechKey>& keys) {
    std::lock_guard lock(keys_lock());
    return save_unlocked(keys);
}

std::string key_hint(const SpeechKey& key) { return masked_key(key.api_key); }

}  // namespace quorvane::server
