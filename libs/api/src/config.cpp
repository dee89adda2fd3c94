/*
 * Converts the project's API settings and its sign-in settings between JSON text and structs.
 * Reading goes from text through shape::parse_file_text to a strict converter that refuses unknown
 * keys and wrong types, while absent keys keep the defaults of the struct. For the API settings
 * the file access is here too: read_api_config falls back to defaults when the file does not
 * exist, and write_api_config creates it with those defaults. The sign-in functions work on text
 * and JSON alone, so storing the result is up to their caller.
 */
#include "quorvane/api/config.hpp"

#include <system_error>

#include "json_shape.hpp"
#include "quorvane/base/file_io.hpp"

namespace quorvane::api {

namespace stdfs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

constexpr const char* kConfigPath = "api/quorvane-api.json";

// A whole number within [0, max]; other numbers and other types refused in
// the reader's words.
Result<std::uint64_t> whole_number(const OJson& value, std::uint64_t max, std::string_view type) {
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // as well, so this test has to come first. With a max of 65535, 65536 drops through to the
    // range error, as does -1, while 80.0 is a floating-point value and is refused by type.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= max) return n;
    } else if (value.is_number_integer()) {
        // negative: out of range below
    } else {
        return fail(Error::Kind::InvalidInput, shape::invalid_type(value, type));
    }
    return fail(Error::Kind::InvalidInput, shape::at_value(value, "invalid value: " + base::describe_json(value) +
                                                                      ", expected " + std::string(type)));
}

Result<Config> config_from_json(const OJson& value) {
    static constexpr std::string_view kKeys[] = {"port", "origins"};
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "struct Config"));
    Config config;
    for (const auto& [key, item] : value.items()) {
        if (key == "port") {
            // The cast cannot lose bits, because whole_number has already refused anything above
            // 65535.
            config.port = static_cast<std::uint16_t>(QV_TRY(whole_number(item, 65535, "u16")));
        } else if (key == "origins") {
            if (!item.is_array()) return fail(Error::Kind::InvalidInput, shape::invalid_type(item, "a sequence"));
            // A list in the file replaces the default origins instead of adding to them, so []
            // leaves none.
            config.origins.clear();
            for (const auto& origin : item) {
                if (!origin.is_string())
                    return fail(Error::Kind::InvalidInput, shape::invalid_type(origin, "a string"));
                config.origins.push_back(origin.get<std::string>());
            }
        } else {
            return fail(Error::Kind::InvalidInput, shape::unknown_field(value, key, kKeys));
        }
    }
    return config;
}

Result<SignUp> sign_up_from_json(const OJson& value) {
    static constexpr std::string_view kWords[] = {"anyone", "nobody"};
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        text = value.begin().key();  // {"nobody": null}: the word as the one key
    } else {
        return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "enum SignUp"));
    }
    if (text == "anyone") return SignUp::Anyone;
    if (text == "nobody") return SignUp::Nobody;
    return fail(Error::Kind::InvalidInput, "unknown variant `" + text + "`, expected " + shape::spellings(kWords));
}

}  // namespace

// These words must stay the ones sign_up_from_json accepts, or settings written by sign_in_json
// could not be read back.
const char* sign_up_word(SignUp value) { return value == SignUp::Nobody ? "nobody" : "anyone"; }

Result<Config> read_api_config(const stdfs::path& project) {
    auto text = base::read_file(project / kConfigPath);
    if (!text) {
        std::error_code ec;
        // The file counts as absent only if exists() answers no without an error. If the answer is
        // unknown, for example because a folder may not be searched, the read error is reported
        // and the defaults are not used silently.
        if (!stdfs::exists(project / kConfigPath, ec) && !ec) return Config{};
        return fail(Error::Kind::InvalidInput, std::string(kConfigPath) + " cannot be read: " + text.error().message);
    }
    auto value = shape::parse_file_text(*text);
    if (!value)
        return fail(Error::Kind::InvalidInput,
                    std::string(kConfigPath) + " is not a settings file: " + value.error().message);
    auto config = config_from_json(*value);
    if (!config)
        return fail(Error::Kind::InvalidInput,
                    std::string(kConfigPath) + " is not a settings file: " + config.error().message);
    return *config;
}

std::string config_text(const Config& config) {
    OJson out = OJson::object();
    out["port"] = config.port;
    out["origins"] = config.origins;
    return out.dump(2) + "\n";
}

// Can be run repeatedly: folders that exist are accepted and a settings file already there is left
// untouched.
Status write_api_config(const stdfs::path& project) {
    std::error_code ec;
    // Creates "api" along the way, which the settings file written below needs as its folder.
    stdfs::create_directories(project / "api" / "collections", ec);
    if (ec) return fail(Error::Kind::Io, ec.message());
    if (stdfs::exists(project / kConfigPath, ec)) return ok();
    return base::write_file_atomic(project / kConfigPath, config_text(Config{}));
}

bool project_has_api(const stdfs::path& project) {
    std::error_code ec;
    // The overload with an error code returns false on failure instead of throwing. A directory of
    // that name does not count either.
    return stdfs::is_regular_file(project / kConfigPath, ec);
}

// An empty object gives the defaults. The numbers are held to the 32-bit range and nothing
// narrower, so 0 is accepted for both.
Result<SignIn> sign_in_from_json(const OJson& value) {
    static constexpr std::string_view kKeys[] = {"sign_up", "password_min", "session_days"};
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "struct SignIn"));
    SignIn settings;
    for (const auto& [key, item] : value.items()) {
        if (key == "sign_up")
            settings.sign_up = QV_TRY(sign_up_from_json(item));
        else if (key == "password_min")
            settings.password_min = static_cast<std::uint32_t>(QV_TRY(whole_number(item, 4294967295u, "u32")));
        else if (key == "session_days")
            settings.session_days = static_cast<std::uint32_t>(QV_TRY(whole_number(item, 4294967295u, "u32")));
        else
            return fail(Error::Kind::InvalidInput, shape::unknown_field(value, key, kKeys));
    }
    return settings;
}

Result<SignIn> sign_in_from_text(std::string_view text) {
    auto value = QV_TRY(shape::parse_file_text(text));
    return sign_in_from_json(value);
}

OJson sign_in_json(const SignIn& settings) {
    OJson out = OJson::object();
    out["sign_up"] = sign_up_word(settings.sign_up);
    out["password_min"] = settings.password_min;
    out["session_days"] = settings.session_days;
    return out;
}

// The text ends in a newline and can be read back with sign_in_from_text.
std::string sign_in_text(const SignIn& settings) { return sign_in_json(settings).dump(2) + "\n"; }

}  // namespace quorvane::api
