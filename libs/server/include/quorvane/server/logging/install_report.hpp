#pragma once
// The install report: tells the maker's remote service that this
// installation exists, at every start (reason "launch") and after every
// browser sign-in (reason "sign_in"). The installation is named by a random
// install id kept in ~/.quorvane/install.json, the machine by a one-way hash
// of /etc/machine-id. Runs in the background; failures are logged at debug
// level only.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

inline constexpr std::string_view kServerVersion = "0.43.0";
// What the reports say about the program on this platform.
inline constexpr std::string_view kReportOs = "linux";
inline constexpr std::string_view kReportBundle = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view kReportArch = "aarch64";
#else
inline constexpr std::string_view kReportArch = "x86_64";
#endif

struct InstallReport {
    std::string install_id;
    std::optional<std::string> machine_hash;
    std::string version{kServerVersion};
    std::string os{kReportOs};
    std::string arch{kReportArch};
    std::string bundle{kReportBundle};
    std::string reason;  // "launch" or "sign_in"
};

// Members in the order install_id, machine_hash (left out when none),
// version, os, arch, bundle, reason.
nlohmann::ordered_json to_json(const InstallReport& report);

// A new random version-4 UUID, lowercase canonical form.
std::string random_hex_token();

// 36 characters, "-" at 8, 13, 18 and 23, hexadecimal digits (either case)
// elsewhere.
bool is_install_id(std::string_view text);

// The install id of `<user_dir>/install.json`; a missing, unreadable or
// malformed file is replaced by one with a new id. Error texts:
// "create {dir}: {reason}", "write {file}: {reason}".
Result<std::string> load_install_id_in(const std::filesystem::path& user_dir);
// The same in ~/.quorvane; "cannot determine home directory" without a home.
Result<std::string> load_install_id();

// The machine identifier's hash: SHA-256 over a fixed product label, a line
// feed and the trimmed, lowercased identifier, as 64 hex digits.
std::string machine_hash_of(std::string_view machine_id);
// The hash of the identifier in `machine_id_file` (its first line); none when
// the file is missing or holds no identifier.
std::optional<std::string> read_machine_hash(const std::filesystem::path& machine_id_file = "/etc/machine-id");

struct InstallReportOptions {
    std::optional<std::filesystem::path> user_dir;  // default: ~/.quorvane
    std::filesystem::path machine_id_file = "/etc/machine-id";
    std::optional<std::string> base_url;  // default: the process-wide remote base
    // Waits before the three attempts.
    std::array<std::chrono::milliseconds, 3> waits{std::chrono::seconds(0), std::chrono::seconds(30),
                                                   std::chrono::seconds(300)};
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

Result<InstallReport> build_install_report(std::string_view reason, const InstallReportOptions& options = {});

// One POST of a JSON body to `base_url` + `path`, with the stored account
// token as bearer credential when there is one and the base is https or this
// machine. Success is a status from 200 to 299; otherwise the error text
// ("the server answered 503 Service Unavailable", or the client's error).
Status post_to_remote(std::string_view base_url, std::string_view path, const nlohmann::ordered_json& body,
                      std::chrono::milliseconds timeout);

// Builds the report and sends it, at most three times; blocks the caller.
void send_install_report(std::string_view reason, const InstallReportOptions& options = {});
// send_install_report on a background thread; returns at once.
void start_install_report(std::string reason, InstallReportOptions options = {});

}  // namespace quorvane::server
