/*
 * Decides which base address remote calls go to and finds the secrets that belong to it on disk.
 * The base is worked out once per process from the environment, the build setting or a loopback
 * default. The credentials file name is derived from that base, so local servers on different
 * ports keep separate sign-ins. Loading an account token runs in a fixed order: the transport
 * check on the base, then the path, then the file. The tasks door token has its own file and
 * plain-text format, and reports every failure simply as no token.
 */
#include "quorvane/core/services/remote_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/secret_json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/loopback.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/git_remote.hpp"

// The maker's public service; a build setting (-DQV_PUBLIC_API_BASE="https://...").
#ifndef QV_PUBLIC_API_BASE
#define QV_PUBLIC_API_BASE "https://api.quorvanestudio.com"
#endif

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kDevelopmentBase = "http://127.0.0.1:8002";
constexpr std::string_view kLogTarget = "quorvane_core::remote_service";
constexpr std::string_view kTasksTokenHeader = "x-quorvane-tasksd-token";

// The returned view points into the process environment, so it holds only until that variable is
// changed. A value that is not valid UTF-8 counts as unset, while an empty value is returned as it
// is.
std::optional<std::string_view> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

bool all_ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The authority of a URL: after "://" (when present) up to the first "/".
std::string_view authority_of(std::string_view url) {
    if (const auto sep = url.find("://"); sep != std::string_view::npos) url.remove_prefix(sep + 3);
    return url.substr(0, url.find('/'));
}

// A home that is not absolute yields none, since joining onto it would give a path that depends on
// the working directory.
std::optional<stdfs::path> user_file(const stdfs::path& relative) {
    const stdfs::path home = home_data_dir();
    if (!home.is_absolute()) return std::nullopt;
    return home / relative;
}

}  // namespace

std::string resolve_api_base_url() {
    std::string_view chosen;
    // The first usable name wins. A variable that is set but blank leaves chosen empty after
    // trimming, so the loop goes on to the next name and then to the fallbacks.
    for (const char* name : {"QUORVANE_RUN_API_URL", "QUORVANE_API_URL"}) {
        if (const auto value = env_value(name)) {
            chosen = base::trim_unicode_whitespace(*value);
            if (!chosen.empty()) break;
        }
    }
    if (chosen.empty()) chosen = base::trim_unicode_whitespace(QV_PUBLIC_API_BASE);
    if (chosen.empty()) chosen = kDevelopmentBase;
    while (chosen.ends_with('/')) chosen.remove_suffix(1);
    return std::string(chosen);
}

const std::string& api_base_url() {
    // Initialised by the first call, even when several threads arrive together. Later changes to
    // the environment do not affect this process.
    static const std::string base = resolve_api_base_url();
    return base;
}

// The path is appended as it stands, so it has to bring its own leading slash.
std::string api_url(std::string_view path) {
    std::string out = api_base_url();
    out.append(path);
    return out;
}

std::string credentials_file_name(std::string_view base_url) {
    const std::string_view authority = authority_of(base_url);
    if (authority.empty()) return "credentials.json";

    std::string_view host = authority;
    std::optional<std::string_view> port;
    // A bracketed IPv6 host holds colons of its own, so its port is looked for only after the
    // closing bracket: "[::1]:8002" splits into "[::1]" and "8002".
    const auto close = authority.find(']');
    if (authority.starts_with('[') && close != std::string_view::npos) {
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        if (colon == 0) return "credentials.json";
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }

    const bool local = host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "[::1]";
    if (!local) return "credentials.json";
    // The port becomes part of a file name, so only digits are let in; an empty or odd port falls
    // back to the name without one.
    if (port && all_ascii_digits(*port)) return "credentials.local-" + std::string(*port) + ".json";
    return "credentials.local.json";
}

std::optional<stdfs::path> credentials_path_for(std::string_view base_url) {
    return user_file(stdfs::path("USER") / credentials_file_name(base_url));
}

std::optional<stdfs::path> credentials_path() { return credentials_path_for(api_base_url()); }

// A base with the scheme http, in any letter case, passes only when its host is loopback; an https
// base passes without a look at the host.
bool account_token_may_travel_to(std::string_view base_url) {
    const auto sep = base_url.find("://");
    if (sep == std::string_view::npos || !base::iequals_ascii(base_url.substr(0, sep), "http")) return true;
    std::string_view host = authority_of(base_url);
    // authority_of stops only at a slash, so a query or fragment that follows the host directly is
    // still attached and is cut off here.
    host = host.substr(0, host.find_first_of("?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    return base::is_loopback_host(host);
}

Result<std::string> load_account_token_for(std::string_view base_url) {
    if (!account_token_may_travel_to(base_url)) {
        // The base goes into both a log line and an error message, so user info is removed and
        // control characters are escaped first.
        const std::string shown = base::escape_control_chars(strip_url_user_info(base_url));
        base::logger(kLogTarget)
            ->warn(
                "not using the account token: the remote service base {} is plain http to another machine, "
                "which would send the token unencrypted; use an https base",
                shown);
        return fail(refused_error("the remote service base " + shown +
                                  " uses plain http to another machine; the account token is only sent over https"));
    }
    const auto path = credentials_path_for(base_url);
    if (!path) return fail(io_error("credentials path: cannot determine home directory"));
    auto record = read_account_credentials_at(*path);
    // The outer result carries a read or parse failure, the inner optional a missing file. They
    // become different errors, so a caller can tell a damaged file from not being signed in.
    if (!record) return std::unexpected(std::move(record).error());
    if (!*record) return fail(not_found_error("no stored credentials \u2014 sign in first"));
    return std::move((*record)->token);
}

Result<std::optional<AccountCredentials>> read_account_credentials_at(const stdfs::path& path) {
    struct stat st {};
    // A failed stat is reported as an empty value and not as an error; a file that is there but
    // cannot be read fails further down.
    if (::stat(path.c_str(), &st) != 0) return std::optional<AccountCredentials>();
    auto text = base::read_file(path);
    if (!text) return fail(io_error("read credentials: " + text.error().message));
    if (!base::is_valid_utf8(*text)) {
        return fail(io_error("read credentials: stream did not contain valid UTF-8"));
    }
    auto json = base::parse_json(*text, base::secret_file_json_options());
    if (!json) return fail(parse_error("parse credentials: " + json.error().message));
    if (!json->is_object()) return fail(parse_error("credentials missing token field"));
    const auto token = json->find("token");
    if (token == json->end() || !token->is_string()) return fail(parse_error("credentials missing token field"));
    AccountCredentials out;
    out.token = token->get<std::string>();
    // Both ids are optional: an absent or null member leaves its slot untouched, but a member of
    // another type fails the whole read instead of being dropped.
    for (auto [key, slot] : {std::pair{"token_id", &out.token_id}, {"user_id", &out.user_id}}) {
        const auto member = json->find(key);
        if (member == json->end() || member->is_null()) continue;
        if (!member->is_string())
            return fail(
                parse_error(std::string("parse credentials: invalid type for `") + key + "`, expected a string"));
        *slot = member->get<std::string>();
    }
    return std::optional<AccountCredentials>(std::move(out));
}

Result<std::string> load_account_token() { return load_account_token_for(api_base_url()); }

std::optional<stdfs::path> tasks_door_token_path() { return user_file(stdfs::path("tasks") / "door-token"); }

// Accepts a bare token or a header line named by kTasksTokenHeader, with the token after the
// colon. Only the first line that is not blank is considered; whatever it holds decides the
// result.
std::optional<std::string> read_tasks_door_token() {
    const auto path = tasks_door_token_path();
    if (!path) return std::nullopt;
    auto text = base::read_file(*path);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;

    for (std::string_view raw : base::split_lines(*text)) {
        const std::string_view line = base::trim_unicode_whitespace(raw);
        if (line.empty()) continue;
        std::string_view token = line;
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // The line is split at its first colon, so a bare token that contains a colon is taken
            // for some other header and refused.
            if (!base::iequals_ascii(base::trim_unicode_whitespace(line.substr(0, colon)), kTasksTokenHeader)) {
                return std::nullopt;
            }
            token = base::trim_unicode_whitespace(line.substr(colon + 1));
        }
        if (token.empty()) return std::nullopt;
        return std::string(token);
    }
    return std::nullopt;
}

}  // namespace quorvane::core
