/*
 * Keeps one JSON value for each pair of plugin id and key, in a file of its own under the user
 * scope's plugin-data folder. Reading, writing and deleting all take their path from
 * plugin_data_path, which checks both names first, so a refused id or key touches no file. An
 * absent file means an absent value, and the three functions agree on that.
 */
#include "quorvane/server/plugins/plugin_data.hpp"

#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/server/user_records/front_matter.hpp"
#include "quorvane/server/plugins/plugin_manifest.hpp"
#include "quorvane/server/user_records/scope.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

// The key becomes a file name, so neither dots nor slashes pass: "tab-1" is accepted, "../x" and
// "a.b" are not. The length counts bytes.
Status check_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return fail(Error::Kind::InvalidInput, "key must be 1-64 characters");
    for (char c : key) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) return fail(Error::Kind::InvalidInput, "key may hold only letters, digits, '-' and '_'");
    }
    return ok();
}

}  // namespace

stdfs::path plugin_data_root() { return user_scope_dir() / "plugin-data"; }

Result<stdfs::path> plugin_data_path(std::string_view id, std::string_view key) {
    if (auto bad = validate_plugin_id(id)) return fail(Error::Kind::InvalidInput, *bad);
    QV_TRY(check_key(key));
    return plugin_data_root() / std::string(id) / (std::string(key) + ".json");
}

Result<std::optional<nlohmann::json>> read_plugin_value(std::string_view id, std::string_view key) {
    const stdfs::path path = QV_TRY(plugin_data_path(id, key));
    auto text = base::read_file(path);
    // Only a missing file reads as no value; every other read failure stays an error.
    if (!text && text.error().kind == Error::Kind::NotFound) return std::optional<nlohmann::json>();
    if (!text) return std::unexpected(text.error());
    auto value = base::parse_json(*text);
    if (!value) return fail(Error::Kind::Parse, value.error().message);
    return std::optional<nlohmann::json>(std::move(*value));
}

Status write_plugin_value(std::string_view id, std::string_view key, const nlohmann::json& value) {
    const stdfs::path path = QV_TRY(plugin_data_path(id, key));
    // Null is stored as no file, so the next read gives an empty optional, not a JSON null.
    if (value.is_null()) {
        QV_TRY(delete_plugin_value(id, key));
        return ok();
    }
    // Invalid UTF-8 is replaced here, where dump would otherwise throw. The cap applies to this
    // compact text.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxPluginValueBytes)
        return fail(Error::Kind::InvalidInput, "value is " + std::to_string(text.size()) + " bytes; the cap is " +
                                                   std::to_string(kMaxPluginValueBytes));
    // Each write has a temporary file of its own, so two writes of one key never mix.
    return base::write_file_atomic(path, text, base::FileMode::keep_or(0600));
}

Result<bool> delete_plugin_value(std::string_view id, std::string_view key) {
    const stdfs::path path = QV_TRY(plugin_data_path(id, key));
    std::error_code ec;
    const bool removed = stdfs::remove(path, ec);
    // Deleting a value that was never written is no error: it returns false.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(file_error(path, ec));
    return removed;
}

}  // namespace quorvane::server
