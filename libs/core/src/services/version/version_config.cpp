/*
 * Loads, checks and saves the settings that say which files carry the project's version and how
 * releases are tagged. Reading goes from file bytes through a JSON record to a VersionConfig, and
 * a refusal of the text carries the settings file's name in front. Writing turns the config back
 * into JSON and replaces the file atomically, without checking the content, so
 * validate_version_config has to run first. Reading makes just one of those checks, so a file
 * edited by hand can load with paths that saving would refuse.
 */
#include "quorvane/core/services/version/version_config.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/core/services/version/manifests.hpp"
#include "quorvane/core/services/version/version_number.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

// The order must follow the values of VersionMode, because both conversions below cast between an
// index here and the enum.
constexpr std::array<std::string_view, 3> kModeWords{"manual", "suggest", "auto"};
constexpr std::uint64_t kSettingsMaxBytes = 1024 * 1024;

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
        // The ASCII test guards the cast to char: without it U+013A would shrink to 0x3A and be
        // taken for a colon.
        if (c < 0x80 && std::string_view("~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string tag_prefix_refusal(std::string_view prefix) { return fmt::format("\"{}\" cannot start a git tag", prefix); }

}  // namespace
}  // namespace quorvane::core

namespace quorvane::base::form {

// The JSON form of the modes repeats the words of kModeWords, so a new mode has to be added in
// both places.
template <>
struct EnumForm<core::VersionMode> {
    static constexpr std::string_view expecting = "enum VersionMode";
    static constexpr std::array<std::string_view, 3> spellings{"manual", "suggest", "auto"};
};

template <>
struct RecordForm<core::VersionConfig> {
    using R = core::VersionConfig;
    static constexpr std::string_view expecting = "struct VersionConfig";
    static constexpr std::array fields{
        field<&R::files>("files", Req),
        field<&R::mode>("mode", Def),
        field<&R::tag_prefix>("tag_prefix", Def),
        field<&R::changelog>("changelog", Def),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::core {

// There is no range check, so the mode must be one of the three enumerators.
std::string_view version_mode_word(VersionMode mode) { return kModeWords[static_cast<std::size_t>(mode)]; }

// The match is exact and case-sensitive: "auto" gives a mode, "Auto" gives nullopt.
std::optional<VersionMode> version_mode_from_word(std::string_view word) {
    for (std::size_t i = 0; i < kModeWords.size(); ++i) {
        if (kModeWords[i] == word) return static_cast<VersionMode>(i);
    }
    return std::nullopt;
}

std::string default_tag_prefix() { return "v"; }

Json version_config_json(const VersionConfig& config) { return base::form::to_ordered_json(config); }

// Read with base's member readers, so a request body's refusal names the
// failing value's path and position (and a member given twice is refused).
Result<VersionConfig> version_config_from_json(const Json& value) {
    return base::form::read_record_object<VersionConfig>(value);
}

// The outer Result carries failures, while an empty inner optional means that the project has no
// settings yet. Callers treat that as a normal state and fall back to defaults or to settings in
// the request.
Result<std::optional<VersionConfig>> read_version_config(const stdfs::path& project_root) {
    const stdfs::path file = project_root / kVersionSettingsFile;
    std::error_code ec;
    (void)stdfs::status(file, ec);
    // An error from status ends here as "no settings", not as a failure; problems found later,
    // while reading or parsing, are reported.
    if (ec) return std::optional<VersionConfig>();

    auto text = base::read_file(file, kSettingsMaxBytes);
    if (!text) return fail(io_error(text.error().message));

    const auto parse_failure = [](std::string_view message) {
        return fail(parse_error(fmt::format("{}: {}", kVersionSettingsFile, message)));
    };
    auto json = base::parse_json_record(*text, kVersionConfigMembers, "struct VersionConfig");
    if (!json) return parse_failure(json.error().message);
    auto config = version_config_from_json(*json);
    if (!config) return parse_failure(config.error().message);
    // A tag name with a leading dash would look like an option to git, so this is checked on
    // reading too. The other forbidden characters are checked only on saving.
    if (config->tag_prefix.starts_with('-')) {
        return fail(other_error(fmt::format("{}: {}", kVersionSettingsFile, tag_prefix_refusal(config->tag_prefix))));
    }
    return std::optional<VersionConfig>(std::move(*config));
}

Status write_version_config(const stdfs::path& project_root, const VersionConfig& config) {
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8. The whole text is built before the file is
        // touched, so such a failure leaves the old settings in place.
        text = version_config_json(config).dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
        return fail(serialization_error(e.what()));
    }
    auto written = base::write_file_atomic(project_root / kVersionSettingsFile, text, base::FileMode::keep_or(0644));
    if (!written) return fail(io_error(written.error().message));
    return {};
}

// Stops at the first problem, taking the files in their listed order and the tag prefix last.
Status validate_version_config(const stdfs::path& project_root, const VersionConfig& config) {
    if (config.files.empty()) {
        return fail(other_error("Pick at least one file to keep the version in"));
    }
    for (const std::string& file : config.files) {
        // This comes before the read below, so a path that leads out of the project is refused
        // without being opened.
        if (!is_plain_relative_path(file)) {
            return fail(other_error(fmt::format("{}: must be a path inside the project, with forward slashes", file)));
        }
        const auto declared = QV_TRY(read_declared_version(project_root, file));
        if (!declared) {
            return fail(other_error(fmt::format("{}: declares no version of its own", file)));
        }
        if (!parse_version_number(*declared)) {
            return fail(other_error(fmt::format("{}: \"{}\" is not a version number", file, *declared)));
        }
    }
    // An empty prefix passes, and tags are then the bare version, such as 1.2.0.
    if (config.tag_prefix.starts_with('-') || has_tag_breaking_char(config.tag_prefix)) {
        return fail(other_error(tag_prefix_refusal(config.tag_prefix)));
    }
    return {};
}

}  // namespace quorvane::core
