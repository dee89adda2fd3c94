#include "quorvane/core/services/version/version_config.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/core/services/version/manifests.hpp"
#include "quorvane/core/services/version/version_number.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> kModeWords{"manual", "suggest", "auto"};
constexpr std::uint64_t kSettingsMaxBytes = 1024 * 1024;

// How a value is named in a shape error: "string \"x\"", "integer `5`", …
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::object: return "map";
        case Json::value_t::array: return "sequence";
        default: return "value";
    }
}

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// True when `text` holds a character that cannot stand in a git tag name
// made from it: Unicode white space or one of ~ ^ : ? * [ \.
bool has_tag_breaking_char(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return true;  // not UTF-8
        if (u_isUWhiteSpace(c)) return true;
        if (c < 0x80 && std::string_view("~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string tag_prefix_refusal(std::string_view prefix) { return fmt::format("\"{}\" cannot start a git tag", prefix); }

}  // namespace

std::string_view version_mode_word(VersionMode mode) { return kModeWords[static_cast<std::size_t>(mode)]; }

std::optional<VersionMode> version_mode_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kModeWords.size(); ++i) {
        if (kModeWords[i] == word) return static_cast<VersionMode>(i);
    }
    return std::nullopt;
}

std::string default_tag_prefix() { return "v"; }

Json version_config_json(const VersionConfig& config) {
    Json out = Json::object();
    out["files"] = config.files;
    out["mode"] = version_mode_word(config.mode);
    out["tag_prefix"] = config.tag_prefix;
    out["changelog"] = config.changelog;
    return out;
}

std::expected<VersionConfig, std::string> version_config_from_json(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "struct VersionConfig");
    VersionConfig config;

    const auto files = value.find("files");
    if (files == value.end()) return std::unexpected(std::string("missing field `files`"));
    if (!files->is_array()) return invalid_type(*files, "a sequence");
    for (const auto& item : *files) {
        if (!item.is_string()) return invalid_type(item, "a string");
        config.files.push_back(item.get<std::string>());
    }

    if (const auto mode = value.find("mode"); mode != value.end()) {
        if (!mode->is_string()) return invalid_type(*mode, "enum VersionMode");
        const auto parsed = version_mode_from_word(mode->get<std::string>());
        if (!parsed) {
            return std::unexpected(fmt::format("unknown variant `{}`, expected one of `manual`, `suggest`, `auto`",
                                               mode->get<std::string>()));
        }
        config.mode = *parsed;
    }
    if (const auto prefix = value.find("tag_prefix"); prefix != value.end()) {
        if (!prefix->is_string()) return invalid_type(*prefix, "a string");
        config.tag_prefix = prefix->get<std::string>();
    }
    if (const auto changelog = value.find("changelog"); changelog != value.end()) {
        if (!changelog->is_boolean()) return invalid_type(*changelog, "a boolean");
        config.changelog = changelog->get<bool>();
    }
    return config;
}

CoreResult<std::optional<VersionConfig>> read_version_config(const stdfs::path& project_root) {
    const stdfs::path file = project_root / kVersionSettingsFile;
    std::error_code ec;
    (void)stdfs::status(file, ec);
    if (ec) return std::optional<VersionConfig>();

    auto text = base::read_file(file, kSettingsMaxBytes);
    if (!text) return core_fail(CoreError::Kind::Io, text.error().message);

    const auto parse_failure = [](std::string_view message) {
        return core_fail(CoreError::Kind::Parse, fmt::format("{}: {}", kVersionSettingsFile, message));
    };
    auto json = base::parse_json_record(*text, kVersionConfigMembers, "struct VersionConfig");
    if (!json) return parse_failure(json.error().message);
    auto config = version_config_from_json(*json);
    if (!config) return parse_failure(config.error());
    if (config->tag_prefix.starts_with('-')) {
        return core_fail(CoreError::Kind::Other,
                         fmt::format("{}: {}", kVersionSettingsFile, tag_prefix_refusal(config->tag_prefix)));
    }
    return std::optional<VersionConfig>(std::move(*config));
}

CoreStatus write_version_config(const stdfs::path& project_root, const VersionConfig& config) {
    std::string text;
    try {
        text = version_config_json(config).dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        return core_fail(CoreError::Kind::Serialization, e.what());
    }
    auto written = base::write_file_atomic(project_root / kVersionSettingsFile, text, base::FileMode::keep_or(0644));
    if (!written) return core_fail(CoreError::Kind::Io, written.error().message);
    return {};
}

CoreStatus validate_version_config(const stdfs::path& project_root, const VersionConfig& config) {
    if (config.files.empty()) {
        return core_fail(CoreError::Kind::Other, "Pick at least one file to keep the version in");
    }
    for (const std::string& file : config.files) {
        if (!is_plain_relative_path(file)) {
            return core_fail(CoreError::Kind::Other,
                             fmt::format("{}: must be a path inside the project, with forward slashes", file));
        }
        const auto declared = QV_TRY(read_declared_version(project_root, file));
        if (!declared) {
            return core_fail(CoreError::Kind::Other, fmt::format("{}: declares no version of its own", file));
        }
        if (!parse_version_number(*declared)) {
            return core_fail(CoreError::Kind::Other, fmt::format("{}: \"{}\" is not a version number", file, *declared));
        }
    }
    if (config.tag_prefix.starts_with('-') || has_tag_breaking_char(config.tag_prefix)) {
        return core_fail(CoreError::Kind::Other, tag_prefix_refusal(config.tag_prefix));
    }
    return {};
}

}  // namespace quorvane::core
