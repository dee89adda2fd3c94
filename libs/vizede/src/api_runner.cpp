/*
 * Runs task payloads as curl processes: one runner calls the URL given in the payload, the other
 * posts a named job to the studio server that is live at that moment. parse_api_payload checks an
 * api payload and splits it into arguments and a curl config text; validate and start both go
 * through it, so they accept the same payloads. The system runner builds its arguments directly
 * and checks its inputs only at start. Both end in spawn_run_process, which yields the run's
 * handle.
 */
#include "quorvane/vizede/api_runner.hpp"

#include <cctype>

#include "quorvane/base/text.hpp"
#include "quorvane/tasks/run_process.hpp"

namespace quorvane::vizede {
namespace {

using tasks::TaskReason;

const std::vector<std::string> kProtocolArgs = {"--proto", "=http,https", "--proto-redir", "=http,https"};

std::string string_member(const nlohmann::json& payload, const char* key) {
    if (!payload.is_object()) return {};
    auto found = payload.find(key);
    if (found == payload.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// Tells a string that is present but empty from a missing one, which string_member cannot: a
// method of "" is refused, while no method means GET.
bool has_member(const nlohmann::json& payload, const char* key) {
    return payload.is_object() && payload.contains(key) && payload[key].is_string();
}

std::string with_port(const std::string& url, const std::string& port) {
    const std::size_t scheme = url.find("://");
    if (port.empty() || scheme == std::string::npos || scheme == 0) return url;
    const std::size_t host_start = scheme + 3;
    std::size_t host_end = url.find_first_of("/?:#", host_start);
    if (host_end == std::string::npos) host_end = url.size();
    if (host_end == host_start) return url;
    return url.substr(0, host_end) + ":" + port + url.substr(host_end);
}

// A quoted value of a curl config line: inside double quotes curl reads
// \\, \", \t, \n, \r and \v, and nothing else ends the value.
std::string curl_config_value(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // A raw newline would end the config line and let the rest of the value be read as another
        // curl option, so it has to be escaped. The body {"a":1} becomes "{\"a\":1}".
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\v': out += "\\v"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// The name goes unencoded into the URL path, so characters with a meaning there, such as "/", "?"
// and "%", are refused. The unsigned char matters because isalnum is undefined for negative
// values.
bool is_job_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

class ApiRunner final : public tasks::TaskRunner {
public:
    const std::string& kind() const override { return kind_; }
    quorvane::Result<std::unique_ptr<tasks::RunHandle>> start(tasks::RunRequest request) override {
        auto call = QV_TRY(parse_api_payload(request.payload));
        // The program name must come first in argv; the parsed call holds only what follows it.
        call.args.insert(call.args.begin(), "curl");
        return tasks::spawn_run_process(std::move(call.args), request, std::move(call.config));
    }
    quorvane::Status validate(const nlohmann::json& payload, const tasks::TaskDocument&) const override {
        QV_TRY(parse_api_payload(payload));
        return {};
    }

private:
    std::string kind_ = "api";
};

class SystemRunner final : public tasks::TaskRunner {
public:
    explicit SystemRunner(std::shared_ptr<PresenceRegistry> presence) : presence_(std::move(presence)) {}
    const std::string& kind() const override { return kind_; }
    quorvane::Result<std::unique_ptr<tasks::RunHandle>> start(tasks::RunRequest request) override {
        const std::string job = string_member(request.payload, "job");
        // Looked up at each start and not kept, since the live studio can change between runs. A
        // missing registry is treated like no live studio.
        auto server = presence_ ? presence_->live_server() : std::nullopt;
        if (!server) return quorvane::fail(tasks::runner_error("no live studio reported its server"));
        if (!is_job_name(job)) return quorvane::fail(tasks::runner_error("bad system job name: \"" + job + "\""));
        std::vector<std::string> argv{"curl"};
        argv.insert(argv.end(), kProtocolArgs.begin(), kProtocolArgs.end());
        // --fail-with-body makes curl exit with an error on an HTTP status of 400 or above and
        // still print the reply, so a failed job shows in the exit code with its text kept.
        for (const char* a : {"-sS", "--fail-with-body", "-X", "POST", "--url"}) argv.emplace_back(a);
        argv.push_back(*server + "/api/system-jobs/" + job);
        return tasks::spawn_run_process(std::move(argv), request);
    }
    // Accepts everything, since a live server can only be known when the run starts; start also
    // refuses a bad job name.
    quorvane::Status validate(const nlohmann::json&, const tasks::TaskDocument&) const override { return {}; }

private:
    std::string kind_ = "system";
    std::shared_ptr<PresenceRegistry> presence_;
};

}  // namespace

quorvane::Result<ApiCall> parse_api_payload(const nlohmann::json& payload) {
    const std::string url(base::trim_unicode_whitespace(string_member(payload, "url")));
    if (url.empty()) return quorvane::fail(tasks::runner_error("api payload requires a non-empty \"url\" string"));
    std::string lower = url.substr(0, 8);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        return quorvane::fail(tasks::runner_error("api payload url must start with http:// or https://"));
    const std::string method = has_member(payload, "method") ? string_member(payload, "method") : "GET";
    if (method != "GET" && method != "PUT" && method != "POST" && method != "PATCH" && method != "DELETE")
        return quorvane::fail(tasks::runner_error("unknown http method: \"" + method + "\""));
    const std::string port(base::trim_unicode_whitespace(string_member(payload, "port")));
    ApiCall call;
    call.args = kProtocolArgs;
    for (const char* a : {"-sS", "-X"}) call.args.emplace_back(a);
    call.args.push_back(method);
    // The URL and body travel in the config text and not in the arguments, which other processes
    // on the machine can often list.
    call.config = "url = " + curl_config_value(with_port(url, port)) + "\n";
    const std::string body(base::trim_unicode_whitespace(string_member(payload, "value")));
    // A body given with GET is dropped without an error. Others get a JSON header, since curl
    // would otherwise label the data as a form.
    if (method != "GET" && !body.empty()) {
        for (const char* a : {"-H", "Content-Type: application/json"}) call.args.emplace_back(a);
        // data-raw takes a leading "@" literally, where plain data would read the named file.
        call.config += "data-raw = " + curl_config_value(body) + "\n";
    }
    call.args.emplace_back("-K");
    // "-K -" has curl read its config from standard input, so the config text must be fed to the
    // process there; without it curl would have no URL.
    call.args.emplace_back("-");
    return call;
}

std::unique_ptr<tasks::TaskRunner> make_api_runner() { return std::make_unique<ApiRunner>(); }

std::unique_ptr<tasks::TaskRunner> make_system_runner(std::shared_ptr<PresenceRegistry> presence) {
    return std::make_unique<SystemRunner>(std::move(presence));
}

}  // namespace quorvane::vizede
