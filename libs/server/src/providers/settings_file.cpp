/*
 * Reads and replaces text files under the user's data directory and pretty-prints JSON; a missing
 * or blank file reads as no text, and writes use the secret file mode.
 */
#include "quorvane/server/providers/settings_file.hpp"

#include <sys/stat.h>

#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server::settings {

Result<std::filesystem::path> user_scope_file(std::string_view name) {
    return quorvane::home_data_dir() / "USER" / std::string(name);
}

Result<std::optional<std::string>> read_text(const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat ends here with an empty optional, so the read_file error below is left for a
    // path that stat could reach.
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
    std::string text = QV_TRY(base::read_file(path));
    if (base::trim_unicode_whitespace(text).empty()) return std::optional<std::string>();
    return std::optional(std::move(text));
}

Status replace(const std::filesystem::path& path, std::string_view bytes) {
    QV_TRY(base::ensure_private_dir(path.parent_path()));
    return base::write_file_atomic(path, bytes, base::FileMode::secret());
}

Result<std::string> pretty_json(const nlohmann::ordered_json& value, std::string_view label) {
    try {
        // dump throws on a string that is not valid UTF-8; that becomes InvalidInput with the
        // label in front.
        return value.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::Kind::InvalidInput, std::string(label) + ": " + e.what());
    }
}

}  // namespace quorvane::server::settings
