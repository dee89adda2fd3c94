/*
 * Keeps the provider connections, keys included, as one JSON array in providers.json. The file is
 * read and written whole: a change reads the full list, edits it and saves it under one lock.
 * Functions named `_unlocked` expect that lock to be held already, while the public ones take it
 * themselves. Reading may also write, because missing addresses and protocols of builtin kinds are
 * filled in and saved back. The last functions shorten a key for display.
 */
#include "quorvane/server/providers/connections.hpp"

#include <array>
#include <mutex>

#include "quorvane/base/json_members.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/secret_json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/server/providers/settings_file.hpp"

namespace quorvane::base::form {

// kind and api_key required; base_url "", protocol none (left out when
// written), connected_at 0 when absent or null.
template <>
struct RecordForm<server::ProviderConnection> {
    using M = server::ProviderConnection;
    static constexpr std::string_view expecting = "struct ProviderConnection";
    static constexpr std::array fields{
        field<&M::kind>("kind", Req),
        field<&M::api_key>("api_key", Req),
        field<&M::base_url>("base_url", Opt),
        field<&M::protocol>("protocol", Opt, Omit),
        field<&M::connected_at>("connected_at", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
using Connections = std::vector<ProviderConnection>;

// Held across every read-change-write of providers.json (a read may write
// the filled-in defaults back).
std::mutex& providers_lock() {
    // Not recursive: code that holds it must call the `_unlocked` helpers, since
    // read_provider_connections or find_provider_connection would lock it a second time.
    static std::mutex lock;
    return lock;
}

Result<Connections> parse_connections(std::string_view text) {
    auto document = base::parse_ordered_json_strict(text, base::secret_file_json_options());
    if (!document) return std::unexpected(document.error());
    if (!document->is_array()) return std::unexpected(base::invalid_type(*document, "a sequence"));
    Connections out;
    out.reserve(document->size());
    // One bad entry fails the whole list. Skipping it instead would let the next save erase it
    // from the file.
    for (const auto& entry : *document) out.push_back(QV_TRY(provider_connection_from_json(entry)));
    return out;
}

Status save_unlocked(const Connections& connections) {
    const auto path = QV_TRY(providers_json_path());
    Json list = Json::array();
    for (const auto& connection : connections) list.push_back(to_json(connection));
    const auto text = QV_TRY(settings::pretty_json(list, "Serialize providers"));
    return settings::replace(path, text);
}

Result<Connections> read_unlocked() {
    const auto path = QV_TRY(providers_json_path());
    auto text = QV_TRY(settings::read_text(path));
    // No file yet means no connections, not an error.
    if (!text) return Connections{};
    auto parsed = parse_connections(*text);
    if (!parsed) return fail(Error::Kind::Parse, "Parse providers.json: " + parsed.error().message);

    bool filled = false;
    for (auto& connection : *parsed) {
        const ModelProvider* provider = builtin_provider(connection.kind);
        // Kinds without a builtin provider have no defaults to take, so their entries stay as
        // stored.
        if (!provider) continue;
        if (connection.base_url.empty()) {
            connection.base_url = provider->base_url();
            filled = true;
        }
        if (!connection.protocol) {
            connection.protocol = non_default_protocol(*provider);
            // Only a protocol that differs from the default marks the list as changed. For a
            // default one the member stays none and is left out of the file, so marking it would
            // rewrite the file on every read.
            filled = filled || connection.protocol.has_value();
        }
    }
    // The caller's lock covers this write too; a failure here fails the read.
    if (filled) QV_TRY(save_unlocked(*parsed));
    return parsed;
}

}  // namespace

Json to_json(const ProviderConnection& connection) { return base::form::to_ordered_json(connection); }

Result<ProviderConnection> provider_connection_from_json(const Json& value) {
    return base::form::read_record_object<ProviderConnection>(value);
}

Result<std::filesystem::path> providers_json_path() { return settings::user_scope_file("providers.json"); }

Result<Connections> read_provider_connections() {
    std::lock_guard lock(providers_lock());
    return read_unlocked();
}

// Gives the first entry of that kind as a copy, an empty optional if there is none, and an error
// only when the file can't be read. Takes the lock through read_provider_connections.
Result<std::optional<ProviderConnection>> find_provider_connection(std::string_view kind) {
    const auto connections = QV_TRY(read_provider_connections());
    for (const auto& connection : connections) {
        if (connection.kind == kind) return std::optional(connection);
    }
    return std::optional<ProviderConnection>();
}

// Changes the entry of this kind in place or appends a new one, then saves the whole list. Address
// and protocol are stored as given, even when empty; for a builtin kind the next read fills them
// in.
Result<ProviderConnection> upsert_provider_connection(std::string_view kind, std::string_view api_key,
                                                      std::string_view base_url, std::optional<std::string> protocol) {
    std::lock_guard lock(providers_lock());
    auto connections = QV_TRY(read_unlocked());
    auto it = std::find_if(connections.begin(), connections.end(),
                           [&](const ProviderConnection& c) { return c.kind == kind; });
    // connected_at is left alone here, so a changed key keeps the date of the first connection.
    if (it != connections.end()) {
        it->api_key = std::string(api_key);
        it->base_url = std::string(base_url);
        it->protocol = std::move(protocol);
    } else {
        // A clock before the epoch is stored as 0, the same value an absent date reads as.
        connections.push_back(ProviderConnection{std::string(kind), std::string(api_key), std::string(base_url),
                                                 std::move(protocol),
                                                 std::max<std::int64_t>(0, base::now_unix_seconds())});
        it = std::prev(connections.end());
    }
    ProviderConnection stored = *it;
    QV_TRY(save_unlocked(connections));
    return stored;
}

Result<bool> remove_provider_connection(std::string_view kind) {
    std::lock_guard lock(providers_lock());
    auto connections = QV_TRY(read_unlocked());
    const auto removed = std::erase_if(connections, [&](const ProviderConnection& c) { return c.kind == kind; });
    // Nothing matched, so there is no removal to save.
    if (removed == 0) return false;
    QV_TRY(save_unlocked(connections));
    return true;
}

Status save_providers(const Connections& connections) {
    std::lock_guard lock(providers_lock());
    return save_unlocked(connections);
}

// None stands for the default protocol, which keeps it out of the file.
std::optional<std::string> non_default_protocol(const ModelProvider& provider) {
    if (provider.protocol() == kDefaultProtocol) return std::nullopt;
    return std::string(provider.protocol());
}

std::string provider_key_hint(const ProviderConnection& connection) { return masked_key(connection.api_key); }

// Shows the first five and last four characters of a key around an ellipsis: the 13 characters of
// "sk-abcdefghij" become "sk-ab…ghij". A key under ten characters turns into as many bullets, and
// an empty one into an empty string.
std::string masked_key(std::string_view key) {
    const std::size_t chars = base::char_count(key);
    if (chars < 10) {
        std::string bullets;
        for (std::size_t i = 0; i < chars; ++i) bullets += "\u2022";
        return bullets;
    }
    const std::string_view head = base::truncate_chars(key, 5);
    // The length in bytes of the first chars - 4 characters is where the tail begins, so a
    // multi-byte character is never cut. `chars` is at least 10 here, so the subtraction can't
    // wrap.
    const std::string_view tail = key.substr(base::truncate_chars(key, chars - 4).size());
    return std::string(head) + "\u2026" + std::string(tail);
}

}  // namespace quorvane::server
