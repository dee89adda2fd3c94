/*
 * Identifies an installation and posts a small JSON report about it from a detached thread. The
 * run loads or creates the stored install id, adds a hash of the machine id when one can be read,
 * turns the result into JSON and posts it, trying again after each configured wait. Failures end
 * in debug log lines and do not reach whoever started the run. The id loader and the posting
 * function also serve the log shipper, so changes to them affect both kinds of report.
 */
#include "quorvane/server/logging/install_report.hpp"

#include <cctype>
#include <system_error>
#include <thread>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/panics.hpp"

namespace quorvane::server {
namespace {

constexpr std::string_view kLogTarget = "quorvane_server::modules::install_report";
// Mixed into the machine hash so it is specific to this product. Never change
// it: the hash of a machine must stay the same across releases.
constexpr std::string_view kMachineHashLabel = "quorvane-studio-machine-v1";
// Catches an accidental edit that changes the length of the label at compile time.
static_assert(kMachineHashLabel.size() == 26);

}  // namespace

// A machine hash that could not be made is left out of the object, not sent as null.
nlohmann::ordered_json to_json(const InstallReport& report) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["install_id"] = report.install_id;
    if (report.machine_hash) j["machine_hash"] = *report.machine_hash;
    j["version"] = report.version;
    j["os"] = report.os;
    j["arch"] = report.arch;
    j["bundle"] = report.bundle;
    j["reason"] = report.reason;
    return j;
}

// Lays 16 random bytes out as a version 4 UUID of 36 characters, the shape is_install_id accepts.
// The masks set the version and variant bits: a byte 6 of AB becomes 4B, and byte 8 ends up
// between 80 and BF.
std::string random_hex_token() {
    std::vector<std::uint8_t> bytes = base::random_bytes(16);  // aborts when the OS random source fails
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string hex = base::to_hex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// Checks only the length, the dashes and the hex digits. Upper case and other UUID versions pass,
// so an id already stored in such a form is kept.
bool is_install_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Returns the stored id when the file holds a well-formed one. A file that is absent, unreadable,
// not a JSON object or without a valid id leads to a new id, which replaces the file.
Result<std::string> load_install_id_in(const std::filesystem::path& user_dir) {
    const std::filesystem::path file = user_dir / "install.json";
    if (auto text = base::read_file(file, 1024 * 1024)) {
        // Text that is not JSON is replaced below.
        if (const auto json = base::parse_json(*text); json && json->is_object()) {
            auto id = json->find("install_id");
            if (id != json->end() && id->is_string() && is_install_id(id->get_ref<const std::string&>()))
                return id->get<std::string>();
        }
    }
    std::string id = random_hex_token();
    if (auto made = base::ensure_private_dir(user_dir); !made)
        return std::unexpected(made.error().wrapped("create " + user_dir.string() + ": " + made.error().message));
    nlohmann::ordered_json body = {{"install_id", id}};
    // The new id is returned only after it has been written; handing out an unsaved one would give
    // the installation a different id on the next run.
    if (auto written = base::write_file_atomic(file, body.dump() + "\n", base::FileMode::keep_or(0600)); !written)
        return std::unexpected(written.error().wrapped("write " + file.string() + ": " + written.error().message));
    return id;
}

Result<std::string> load_install_id() {
    // Without a home folder there is no place to keep the id, so this fails before any path is
    // built.
    if (!quorvane::home_dir()) return fail(Error::Kind::NotFound, "cannot determine home directory");
    return load_install_id_in(quorvane::home_data_dir());
}

// Trimming and lowering the case make " AB12" and "ab12" hash alike. The line break keeps the
// label apart from the id in the hashed input, and changing any of these steps would change the
// hash of existing machines.
std::string machine_hash_of(std::string_view machine_id) {
    std::string id(base::trim_unicode_whitespace(machine_id));
    for (char& c : id) {
        // Only ASCII letters are lowered, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string input(kMachineHashLabel);
    input.push_back('\n');
    input.append(id);
    return base::sha256_hex(input);
}

// Uses the first line alone: "AB12\r\nrest" is cut to "AB12", since the trim also removes the
// carriage return. A blank first line gives no hash, because otherwise all machines with an empty
// id would share one.
std::optional<std::string> read_machine_hash(const std::filesystem::path& machine_id_file) {
    auto text = base::read_file(machine_id_file, 4096);
    if (!text) return std::nullopt;
    std::string content = base::utf8_lossy(*text);
    std::string_view first = content;
    if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
    first = base::trim_unicode_whitespace(first);
    if (first.empty()) return std::nullopt;
    return machine_hash_of(first);
}

// A missing install id fails the whole report, while a missing machine hash just leaves that
// member unset.
Result<InstallReport> build_install_report(std::string_view reason, const InstallReportOptions& options) {
    auto id = options.user_dir ? load_install_id_in(*options.user_dir) : load_install_id();
    if (!id) return std::unexpected(std::move(id).error());
    InstallReport report;
    report.install_id = std::move(*id);
    report.machine_hash = read_machine_hash(options.machine_id_file);
    report.reason = std::string(reason);
    return report;
}

Status post_to_remote(std::string_view base_url, std::string_view path, const nlohmann::ordered_json& body,
                      std::chrono::milliseconds timeout) {
    net::ClientOptions client_options;
    client_options.timeouts.total = timeout;
    net::HttpClient client(client_options);

    net::ClientRequest request;
    request.method = "POST";
    // The two parts are joined as they stand, so the slash between them has to come from the
    // caller.
    request.url = std::string(base_url) + std::string(path);
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump();
    // The token travels only over https or to this machine; a token that
    // cannot be read is simply not sent.
    if (core::account_token_may_travel_to(base_url)) {
        if (auto token = core::load_account_token_for(base_url))
            request.headers.set("Authorization", "Bearer " + *token);
    }
    auto response = client.send(request);
    if (!response) return std::unexpected(std::move(response).error());
    if (response->ok()) return {};
    std::string answered = "the server answered " + std::to_string(response->status);
    if (const char* reason = net::status_reason(response->status); reason && *reason)
        answered += std::string(" ") + reason;
    // The status code travels with the error, so a caller can tell a refusal by the server from a
    // failed send, which is returned unchanged above.
    return fail(Error(Error::Kind::Upstream, std::move(answered)).coded(response->status));
}

// Makes one attempt per entry in options.waits, sleeping before each, and stops at the first
// success. Waits of 0 ms and 5000 ms mean an immediate try and one more five seconds after the
// first fails; an empty list sends nothing.
void send_install_report(std::string_view reason, const InstallReportOptions& options) {
    auto log = base::logger(kLogTarget);
    Result<InstallReport> report = fail(Error::Kind::Internal, "the report was not built");
    // An exception while building becomes an ordinary error, so both kinds of failure share the
    // log line below.
    try {
        report = build_install_report(reason, options);
    } catch (const std::exception& e) {
        report = fail(Error::Kind::Internal, e.what());
    }
    if (!report) {
        log->debug("install report not built: {}", report.error().message);
        return;
    }
    // Address and body are fixed before the loop, so each retry sends the same report to the same
    // server.
    const std::string base = options.base_url ? *options.base_url : core::api_base_url();
    const nlohmann::ordered_json body = to_json(*report);
    for (std::chrono::milliseconds wait : options.waits) {
        if (wait.count() > 0) std::this_thread::sleep_for(wait);
        auto sent = post_to_remote(base, "/api/v1/installs/report", body, options.timeout);
        if (sent) return;
        log->debug("install report not sent: {}", sent.error().message);
    }
}

void start_install_report(std::string reason, InstallReportOptions options) {
    // The lambda owns both values because the detached thread may outlive the caller. Nothing
    // joins it, so a run still waiting when the process exits is cut off.
    std::thread([reason = std::move(reason), options = std::move(options)] {
        try {
            send_install_report(reason, options);
        } catch (...) {
            log_current_panic();  // a report run never takes the server down
        }
    }).detach();
}

}  // namespace quorvane::server
