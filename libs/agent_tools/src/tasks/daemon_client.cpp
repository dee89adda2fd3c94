#include "quorvane/agent_tools/tasks/daemon_client.hpp"

#include "quorvane/agent_tools/executor/params.hpp"
#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/agent_tools/remote/remote_request.hpp"
#include "quorvane/agent_tools/tasks/task_text.hpp"

#include <quorvane/base/daemon_ports.hpp>
#include <quorvane/base/json.hpp>
#include <quorvane/base/port_owner.hpp>
#include <quorvane/base/text.hpp>
#include <quorvane/core/services/remote_service.hpp>
#include <quorvane/net/client.hpp>

#include <exception>
#include <memory>

namespace quorvane::agent_tools {
namespace {

// A token with a control character (other than tab) would break the header; it is then left out.
bool usable_header_value(std::string_view token) {
    for (const char ch : token) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // count as control characters.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

// One request to the daemon; the answer whatever its status.
Result<net::ClientResponse> answer_of(std::string_view step, std::string_view method, std::string_view path,
                                      const nlohmann::json* body) {
    // This has to come first: the request carries the token and the task's content, so a failed
    // check returns before the token is read or a client is made.
    if (auto ours = base::check_loopback_port_is_ours(base::kTaskDaemonPort); !ours) {
        return std::unexpected(internal_error(std::string(step) + ": " + ours.error().message +
                                              ", so nothing was sent to it \u2014 tell the user the task could not be "
                                              "proposed until the Task Manager service runs there"));
    }
    // A missing token does not stop the request; it then goes out without the header, and the
    // daemon's answer decides.
    const std::optional<std::string> token = core::read_tasks_door_token();
    std::unique_ptr<net::HttpClient> client;
    // Making the client can throw. The exception becomes an Error here, so callers have only the
    // Result to handle.
    try {
        net::ClientOptions options;
        options.timeouts.connect = kRemoteTimeout;
        options.timeouts.total = kRemoteTimeout;
        options.follow_redirects = false;  // the token stays on the loopback daemon
        options.http2 = false;
        client = std::make_unique<net::HttpClient>(std::move(options));
    } catch (const std::exception& e) {
        return std::unexpected(internal_error("http client: " + std::string(e.what())));
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(base::kTaskDaemonPort) + std::string(path);
    // A null body stands for a plain GET. The method is set again below, so the one the caller
    // named holds in both cases.
    net::ClientRequest request =
        body != nullptr ? net::ClientRequest::json(std::string(method), url, *body) : net::ClientRequest::get(url);
    request.method = std::string(method);
    if (token && usable_header_value(*token)) request.headers.set(std::string(kTaskDaemonTokenHeader), *token);
    auto response = client->send(request);
    // Only a request that got no answer, such as a refused connection or a timeout, ends here. An
    // HTTP error status still counts as an answer and is returned to the caller.
    if (!response) {
        return std::unexpected(internal_error(
            std::string(step) + ": the Task Manager service is not running on this machine (" +
            response.error().message + ") \u2014 tell the user the task could not be proposed until it is"));
    }
    return std::move(*response);
}

// One request to the daemon; a refusal fails with the daemon's words.
Result<net::ClientResponse> send(std::string_view step, std::string_view method, std::string_view path,
                                 const nlohmann::json* body) {
    auto response = QV_TRY(answer_of(step, method, path, body));
    if (!response.ok()) return std::unexpected(daemon_failure(step, response.status, response.body));
    return response;
}

// The daemon's path of the document's own id.
std::string task_path(const nlohmann::json& document) {
    // The id is percent-encoded so that its characters can't be read as part of the URL's
    // structure.
    std::string id;
    if (document.is_object() && document.contains("id") && document["id"].is_string()) id = document["id"];
    return "/api/tasks/" + percent_encode(id);
}

}  // namespace

// Picks the most specific words the daemon gave: a `detail` string, then `detail.message`, then
// the trimmed body, and for a blank body the HTTP status. A body of {"detail":{"message":"busy"}}
// in the step "check the task" gives "check the task: busy".
Error daemon_failure(std::string_view step, int status, std::string_view body) {
    std::optional<std::string> text;
    // A body that is not a JSON object is no error of its own; it falls through to the raw text
    // below.
    if (auto parsed = base::parse_json(body); parsed && parsed->is_object()) {
        if (const auto detail = parsed->find("detail"); detail != parsed->end()) {
            if (detail->is_string()) {
                text = detail->get<std::string>();
            } else if (!detail->is_object()) {
                // A `detail` that is neither string nor object, such as a list, is shown whole as
                // compact JSON.
                text = compact_json(*detail);
            } else if (const auto message = detail->find("message"); message != detail->end() && message->is_string()) {
                text = message->get<std::string>();
            }
        }
    }
    if (!text) {
        const std::string_view trimmed = base::trim_unicode_whitespace(body);
        text = trimmed.empty() ? "HTTP " + status_with_reason(status) : std::string(trimmed);
    }
    return internal_error(std::string(step) + ": " + *text);
}

// The documents are returned as raw JSON, so a caller can send one back with members it does not
// know. Only the outer array is checked; callers have to test each element's shape themselves.
Result<std::vector<nlohmann::json>> read_daemon_tasks() {
    constexpr std::string_view kStep = "read the Task Manager";
    const auto response = QV_TRY(send(kStep, "GET", "/api/tasks", nullptr));
    auto parsed = base::parse_json(response.body);
    if (!parsed) return std::unexpected(internal_error(std::string(kStep) + ": " + parsed.error().message));
    if (!parsed->is_array()) {
        return std::unexpected(internal_error(std::string(kStep) + ": invalid type: " + unexpected_json_text(*parsed) +
                                              ", expected a sequence"));
    }
    // The elements are moved out of `parsed`, which is not used afterwards.
    return std::vector<nlohmann::json>(std::make_move_iterator(parsed->begin()),
                                       std::make_move_iterator(parsed->end()));
}

// The list holds one line per problem, and callers take an empty one as "can run". A document with
// problems is thus a successful call; an Error means the check itself did not work.
Result<std::vector<std::string>> check_daemon_task(const nlohmann::json& document) {
    constexpr std::string_view kStep = "check the task";
    const auto response = QV_TRY(send(kStep, "POST", "/api/tasks/validate", &document));
    auto parsed = base::parse_json(response.body);
    if (!parsed) return std::unexpected(internal_error(std::string(kStep) + ": " + parsed.error().message));
    std::vector<std::string> lines;
    if (parsed->is_object()) {
        if (const auto problems = parsed->find("problems"); problems != parsed->end() && problems->is_array()) {
            for (const auto& problem : *problems) lines.push_back(problem_line(problem));
        }
    }
    return lines;
}

// Saves under the document's own id with no base copy to compare against, so a new task needs an
// id that is free.
Result<void> save_daemon_task(const nlohmann::json& document) {
    QV_TRY(send("save the proposal", "PUT", task_path(document), &document));
    return {};
}

// Has three outcomes: an empty optional when saved, the daemon's words when its copy is newer than
// `base`, and an Error for anything else. The middle one is kept apart so that the caller can read
// again and retry.
Result<std::optional<std::string>> save_daemon_task_over(std::string_view step, const nlohmann::json& document,
                                                         const nlohmann::json& base) {
    // The base copy travels as an extra member of the body, added to a copy so that the caller's
    // document stays as it was.
    nlohmann::json body = document;
    body["base"] = base;
    const auto response = QV_TRY(answer_of(step, "PUT", task_path(document), &body));
    if (response.ok()) return std::optional<std::string>();
    Error failure = daemon_failure(step, response.status, response.body);
    // Status and phrase must both match, so a 409 with another cause stays an Error. The phrase is
    // compared literally and has to stay the same as the daemon's wording.
    if (response.status == 409 && failure.message.find("changed since it was loaded") != std::string::npos)
        return std::optional<std::string>(std::move(failure.message));
    return std::unexpected(std::move(failure));
}

}  // namespace quorvane::agent_tools
