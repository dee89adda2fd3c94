#include "quorvane/server/speech/keys.hpp"

#include <mutex>

#include "quorvane/base/json.hpp"
#include "quorvane/base/secret_json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/settings_file.hpp"
#include "quorvane/server/providers/speech_keys.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
using Keys = std::vector<SpeechKey>;

// Held across every read-change-write of speech-keys.json.
std::mutex& keys_lock() {
    static std::mutex lock;
    return lock;
}

Result<SpeechKey> key_from_json(const Json& value) {
    QV_TRY(base::expect_object(value, "struct SpeechKey"));
    SpeechKey key;
    key.provider = QV_TRY(base::required_string(value, "provider"));
    key.api_key = QV_TRY(base::required_string(value, "api_key"));
    if (auto saved = QV_TRY(base::optional_unsigned<std::uint64_t>(value, "saved_at"))) key.saved_at = *saved;
    return key;
}

Result<Keys> load_unlocked() {
    const auto path = QV_TRY(speech_keys_file());
    auto text = QV_TRY(settings::read_text(path));
    if (!text) return Keys{};
    auto parse = [&]() -> Result<Keys> {
        auto document = QV_TRY(base::parse_ordered_json_strict(*text, base::secret_file_json_options()));
        if (!document.is_array()) return std::unexpected(base::invalid_type(document, "a sequence"));
        Keys keys;
        for (const auto& entry : document) keys.push_back(QV_TRY(key_from_json(entry)));
        return keys;
    };
    auto keys = parse();
    if (!keys) return fail(Error::Kind::Parse, "Parse speech-keys.json: " + keys.error().message);
    return keys;
}

Status save_unlocked(const Keys& keys) {
    const auto path = QV_TRY(speech_keys_file());
    Json list = Json::array();
    for (const auto& key : keys)
        list.push_back(Json{{"provider", key.provider}, {"api_key", key.api_key}, {"saved_at", key.saved_at}});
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
    return find_speech_key(load_speech_keys(), provider);
}

Result<SpeechKey> store_speech_key(std::string_view provider, std::string_view api_key) {
    std::lock_guard lock(keys_lock());
    auto keys = QV_TRY(load_unlocked());
    SpeechKey* stored = nullptr;
    for (auto& key : keys) {
        if (key.provider == provider) {
            key.api_key = std::string(api_key);
            stored = &key;
            break;
        }
    }
    if (!stored) {
        const std::int64_t now = base::now_unix_seconds();
        keys.push_back(
            SpeechKey{std::string(provider), std::string(api_key), now > 0 ? static_cast<std::uint64_t>(now) : 0});
        stored = &keys.back();
    }
    SpeechKey copy = *stored;
    QV_TRY(save_unlocked(keys));
    return copy;
}

Result<bool> remove_speech_key(std::string_view provider) {
    std::lock_guard lock(keys_lock());
    auto keys = QV_TRY(load_unlocked());
    const auto removed = std::erase_if(keys, [&](const SpeechKey& key) { return key.provider == provider; });
    if (removed == 0) return false;
    QV_TRY(save_unlocked(keys));
    return true;
}

Status save_speech_keys(const std::vector<SpeechKey>& keys) {
    std::lock_guard lock(keys_lock());
    return save_unlocked(keys);
}

std::string key_hint(const SpeechKey& key) { return masked_key(key.api_key); }

}  // namespace quorvane::server
