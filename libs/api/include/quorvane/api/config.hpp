#pragma once
// The two settings files of a project's API besides its collections:
// api/quorvane-api.json (where and for whom the service listens; its presence
// turns the API on) and api/sign-in.json (the API's own sign-in).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::api {

inline constexpr std::uint16_t kDefaultApiPort = 8642;

struct Config {
    std::uint16_t port = kDefaultApiPort;
    std::vector<std::string> origins;
    bool operator==(const Config&) const = default;
};

enum class SignUp { Anyone, Nobody };
const char* sign_up_word(SignUp value);

struct SignIn {
    SignUp sign_up = SignUp::Anyone;
    std::uint32_t password_min = 8;
    std::uint32_t session_days = 30;
    bool operator==(const SignIn&) const = default;
};

// The config in force: the defaults when the file is missing; otherwise the
// file read strictly, or the message naming it by its project-relative path.
Result<Config> read_api_config(const std::filesystem::path& project);
// Makes api/collections and writes the default config when there is none;
// an existing config is never overwritten.
Status write_api_config(const std::filesystem::path& project);
bool project_has_api(const std::filesystem::path& project);
std::string config_text(const Config& config);

// Sign-in settings from a file's text (byte-order marks skipped, nothing but
// white space after the object) or from a parsed value (an object only).
Result<SignIn> sign_in_from_text(std::string_view text);
Result<SignIn> sign_in_from_json(const nlohmann::ordered_json& value);
// The file form: pretty, keys in table order, one line feed at the end.
std::string sign_in_text(const SignIn& settings);
nlohmann::ordered_json sign_in_json(const SignIn& settings);

}  // namespace quorvane::api
