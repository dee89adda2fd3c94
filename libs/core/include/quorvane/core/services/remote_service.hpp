#pragma once
// Reaching the maker's remote service: its base URL, the stored account
// token (written by the browser sign-in), and the task daemon's door token as
// local callers read it.
//
// Files read here (never written):
//   ~/.quorvane/USER/credentials.json            sign-in for the public service
//   ~/.quorvane/USER/credentials.local[-PORT].json  sign-in for a loopback base
//   ~/.quorvane/tasks/door-token                 the task daemon's per-boot token
// Environment: QUORVANE_RUN_API_URL, then QUORVANE_API_URL, override the base.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/core/core_error.hpp"

namespace quorvane::core {

// The base URL chosen from the environment right now: the first non-empty
// trimmed value of QUORVANE_RUN_API_URL and QUORVANE_API_URL, else the
// built-in public base (else "http://127.0.0.1:8002"), without trailing "/".
std::string resolve_api_base_url();

// resolve_api_base_url() computed once per process (thread-safe); later
// changes of the environment have no effect.
const std::string& api_base_url();

// api_base_url() followed directly by `path` (callers pass "/api/...").
std::string api_url(std::string_view path);

// "credentials.json", or "credentials.local-<port>.json" /
// "credentials.local.json" for a base on localhost, 127.0.0.1, 0.0.0.0 or [::1],
// so sign-ins against a development service and the public one stay apart.
std::string credentials_file_name(std::string_view base_url);

// ~/.quorvane/USER/<credentials_file_name(base)>; none without a home folder.
std::optional<std::filesystem::path> credentials_path();
std::optional<std::filesystem::path> credentials_path_for(std::string_view base_url);

// False for a plain "http://" base whose host is not this machine: the
// account token must not cross the network in clear text.
bool account_token_may_travel_to(std::string_view base_url);

// The stored account token for api_base_url(), exactly as stored. The
// error's `message` is the sentence callers pass on:
//   "credentials path: cannot determine home directory"      (Io)
//   "no stored credentials — sign in first"                   (NotFound)
//   "read credentials: <reason>"                              (Io)
//   "parse credentials: <reason>"  (never quotes the file)    (Parse)
//   "credentials missing token field"                         (Parse)
// and, when the base is plain http to another host (logged), a Refused error.
Result<std::string> load_account_token();

// The whole record of a credentials file, written by the browser sign-in as
// {"token":..,"token_id":..,"user_id":..}.
struct AccountCredentials {
    std::string token;
    std::optional<std::string> token_id;
    std::optional<std::string> user_id;
};
// The one reader of the credentials file behind load_account_token: none
// when the file does not exist; otherwise the record or the sentences
// above ("credentials missing token field" for a record without a string
// token). No plain-http check: the caller decides where the token goes.
Result<std::optional<AccountCredentials>> read_account_credentials_at(const std::filesystem::path& path);
Result<std::string> load_account_token_for(std::string_view base_url);

// ~/.quorvane/tasks/door-token; none without a home folder.
std::optional<std::filesystem::path> tasks_door_token_path();

// The task daemon's current door token: the first non-blank line of the
// door-token file, bare or as "x-quorvane-tasksd-token: <token>". None when
// the file is missing, unreadable, names another header, or holds no token.
std::optional<std::string> read_tasks_door_token();

}  // namespace quorvane::core
