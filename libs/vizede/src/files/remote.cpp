/*
 * Lets one device read files and folder trees of a task that runs on another, with the server as
 * go-between. The asking side posts a request, polls until its answer is done or failed, and turns
 * the result into a file or a tree. The answering side is a detached thread that lists the
 * requests pending for this device, checks each against the local tasks, and puts an answer back.
 * Both sides go through task_files_call, which adds the account token and hands back HTTP error
 * statuses as ordinary replies. The task manager's lock is held for local lookups but not during
 * network calls.
 */
#include "quorvane/vizede/files/remote.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/vizede/paths.hpp"
#include "quorvane/vizede/run_files.hpp"
#include "quorvane/vizede/shipper/redact_rules.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;
using agent_tools::percent_encode;
using nlohmann::json;

constexpr std::string_view kTaskFilesPrefix = "/api/v1/task-files";

// The file is read afresh on each call, so a token replaced while the responder runs is picked up
// by its next request.
Result<std::string> read_account_token(const fs::path& token_file) {
    auto text = base::read_file(token_file, 64 * 1024);
    if (!text)
        return fail(
            Error::Kind::NoKey,
            fmt::format(
                "no {} account token is stored on this device ({}); a task's files travel behind the server door",
                kAccountTokenPrefix, text.error().message));
    return std::string(base::trim_unicode_whitespace(*text));
}

std::string did_not_answer(const std::string& device, int seconds) {
    return fmt::format("{} did not answer within {}s — it may be off or offline", device, seconds);
}

std::string answer_error_text(const json& answer) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return error->get<std::string>();
    return "the device could not answer";
}

json failed(const std::string& why) { return json{{"status", "failed"}, {"error", why}}; }

// What a pending request asks, as the service lists it.
struct Pending {
    std::string id;
    std::string task_id;
    std::string kind;
    std::optional<std::string> root;
    std::optional<std::string> path;
};

// All or nothing: one malformed item fails the whole list, and none of its requests is answered in
// that pass.
Result<std::vector<Pending>> read_pending(const json& body) {
    if (!body.is_array()) return fail(Error::Kind::Parse, "expected a sequence");
    std::vector<Pending> out;
    for (const auto& item : body) {
        if (!item.is_object()) return fail(Error::Kind::Parse, "expected struct Pending");
        Pending pending;
        for (auto [key, target] :
             {std::pair{"id", &pending.id}, {"task_id", &pending.task_id}, {"kind", &pending.kind}}) {
            auto found = item.find(key);
            if (found == item.end()) return fail(Error::Kind::Parse, fmt::format("missing field `{}`", key));
            if (!found->is_string()) return fail(Error::Kind::Parse, fmt::format("field `{}` is not a string", key));
            *target = found->get<std::string>();
        }
        // These two may be missing or null, which both leave the optional empty. A value of
        // another type is still an error.
        for (auto [key, target] : {std::pair{"root", &pending.root}, {"path", &pending.path}}) {
            auto found = item.find(key);
            if (found == item.end() || found->is_null()) continue;
            if (!found->is_string()) return fail(Error::Kind::Parse, fmt::format("field `{}` is not a string", key));
            *target = found->get<std::string>();
        }
        out.push_back(std::move(pending));
    }
    return out;
}

// `path` with one '/' between its names and none after the last, as the
// read takes it: a trailing or doubled slash hides no name.
std::string joined_names(const fs::path& path) {
    std::string out;
    for (const auto& name : path) {
        // A trailing slash makes the path iterator yield an empty last name, and "." adds nothing,
        // so `a//b/./` comes out as `a/b`.
        if (name.empty() || name == ".") continue;
        if (!out.empty()) out += '/';
        out += name.string();
    }
    return out;
}

// A secret file's name, or the repository's own folder (its config may
// carry the remote's credentials), among the names of `path`.
bool names_secret(const fs::path& path) {
    // Whole names are compared: `x/.git/config` matches here, while `x/.gitignore` does not.
    if (std::ranges::any_of(path, [](const fs::path& name) { return name == ".git"; })) return true;
    return mentions_secret(joined_names(path));
}

// Secrets stay on the device that holds them: secret-named files and the
// repository's folder, judged by the path asked for and by where the file
// really lies (a link named otherwise leads to the same file), and the
// private folders (in_private_folder), whichever root they appear under.
bool kept_local(const fs::path& root_folder, const std::string& relative) {
    if (mentions_secret(relative) || names_secret(relative)) return true;
    std::error_code code;
    // Resolves links and ".." as far as the path exists, so the checks below judge the place the
    // read would reach and not the spelling in the request.
    const fs::path target = fs::weakly_canonical(root_folder / relative, code);
    if (code) return false;
    if (in_private_folder(target)) return true;
    const fs::path root = fs::weakly_canonical(root_folder, code);
    // Only the part below the root is judged, so folder names above the root do not count. With
    // root `/w/app`, a link to `/w/app/.git/config` gives `.git/config`, which is kept back.
    return !code && names_secret(target.lexically_relative(root));
}

json read_answer(const std::vector<RunFileRoot>& roots, const Pending& request) {
    // A missing root or path becomes empty text. An empty root id is then looked up like another
    // id and fails unless a root carries it.
    const std::string root_id = request.root.value_or("");
    const std::string path = request.path.value_or("");
    auto root = std::find_if(roots.begin(), roots.end(), [&](const RunFileRoot& r) { return r.id == root_id; });
    if (root == roots.end()) return failed(run_file_error(VizedeReason::NoSuchFile).message);
    // Comes before the read, so the content of a file that is kept back is not even loaded.
    if (kept_local(root->path, path)) return failed(std::string(kKeptLocalFile));
    auto content = read_run_file(root_id, root->path, path);
    if (!content) return failed(content.error().message);
    return json{{"status", "done"}, {"result", to_value(*content)}};
}

// What one pending request needs from the task manager, taken under its lock.
struct Lookup {
    std::optional<std::string> failure;
    std::vector<RunFileRoot> roots;
};

// Everything needed is gathered while the lock is held and returned by value, so the caller can
// build trees, read files and talk to the server without blocking other users of the task manager.
Lookup look_up(SharedTaskManager shared, const std::string& task_id, const std::string& device_id) {
    std::lock_guard lock(shared.lock);
    auto task = shared.manager.get_task(task_id);
    if (!task || !*task) return {"this device has no such task", {}};
    // A task that names no device is refused just like one that names another device.
    const auto& named = (**task).execution.device;
    if (!named || *named != device_id) return {"this task does not run on this device", {}};
    return {std::nullopt, run_file_roots(shared.manager, **task)};
}

// Tells whether a pass is worth making, and hands back the device id through device_id. Without an
// id, a readable task list or a task naming this device, the responder makes no server call.
bool runs_here(SharedTaskManager shared, std::optional<std::string>& device_id) {
    std::lock_guard lock(shared.lock);
    device_id = shared.manager.device();
    if (!device_id) return false;
    auto listed = shared.manager.list_tasks();
    if (!listed) return false;
    // device_id is known to hold a value here, so a task without a device cannot match by both
    // sides being empty.
    return std::any_of(listed->begin(), listed->end(),
                       [&](const tasks::TaskDocument& task) { return task.execution.device == device_id; });
}

}  // namespace

// With status 410 and body `{"detail":"gone"}` this gives `server said 410: gone`. Without a text
// detail, the whole body is printed as JSON.
std::string server_said_message(std::uint16_t status, const json& body) {
    if (body.is_object()) {
        auto detail = body.find("detail");
        if (detail != body.end() && detail->is_string())
            return fmt::format("server said {}: {}", status, detail->get<std::string>());
    }
    return fmt::format("server said {}: {}", status, body.dump());
}

// An error from here means that no usable exchange took place: no token, an unsupported call or no
// answer. Whatever status the server did send comes back as a reply, so callers must check the
// range 200 to 299 themselves.
Result<TaskFilesReply> task_files_call(const fs::path& token_file, const std::string& method,
                                       const std::string& sub_path, const std::optional<json>& body) {
    auto token = read_account_token(token_file);
    if (!token) return std::unexpected(token.error());
    // GET must come without a body, PUT and POST with one. Other combinations are refused before
    // anything is sent.
    const bool known = (method == "GET" && !body) || ((method == "PUT" || method == "POST") && body);
    if (!known) return fail(Error::Kind::InvalidInput, fmt::format("no such call: {} {}", method, sub_path));

    net::ClientRequest request;
    request.method = method;
    request.url = core::api_url(std::string(kTaskFilesPrefix) + sub_path);
    request.headers.set("Authorization", "Bearer " + *token);
    if (body) {
        request.headers.set("Content-Type", "application/json");
        request.body = body->dump();
    }
    net::Timeouts limits;
    limits.total = kTaskFilesCallLimit;
    request.timeouts = limits;
    auto answer = net::HttpClient().send(request);
    if (!answer) return fail(Error::Kind::Unreachable, "server unreachable: " + answer.error().message);
    TaskFilesReply reply;
    reply.status = static_cast<std::uint16_t>(answer->status);
    auto parsed = base::parse_json(answer->body);
    // A body that is not JSON, such as a proxy's error page, is kept as a JSON string. Callers
    // therefore have to test is_object before looking up fields.
    reply.body = parsed ? std::move(*parsed) : json(base::utf8_lossy(answer->body));
    return reply;
}

Result<std::string> post_file_request(const fs::path& token_file, const std::string& task_id,
                                      const std::string& device_id, const std::string& kind,
                                      const std::optional<std::string>& root, const std::optional<std::string>& path) {
    // root and path are sent as explicit nulls when absent, as in a "tree" request; read_pending
    // takes null and missing alike.
    const json request = {{"device", device_id},
                          {"kind", kind},
                          {"root", root ? json(*root) : json(nullptr)},
                          {"path", path ? json(*path) : json(nullptr)}};
    auto reply = task_files_call(token_file, "POST", "/tasks/" + percent_encode(task_id) + "/requests", request);
    if (!reply) return std::unexpected(reply.error());
    if (reply->status < 200 || reply->status > 299)
        return fail(Error(Error::Kind::Upstream, server_said_message(reply->status, reply->body)).coded(reply->status));
    if (reply->body.is_object()) {
        auto id = reply->body.find("id");
        if (id != reply->body.end() && id->is_string()) return id->get<std::string>();
    }
    return fail(Error::Kind::Upstream, "the server gave the request no id");
}

// Three outcomes: an error when a poll fails, an empty optional when the deadline passes, and
// otherwise the whole answer object. That object has a text status of "done" or "failed", which
// lets the callers index it directly.
Result<std::optional<json>> wait_for_answer(const fs::path& token_file, const std::string& request_id,
                                            int deadline_secs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_secs);
    for (;;) {
        // Tested before the pause and the call, so the last poll may end after the deadline. A
        // deadline of zero seconds returns at once without a call.
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<json>{};
        std::this_thread::sleep_for(kAnswerPollInterval);
        auto reply = task_files_call(token_file, "GET", "/requests/" + percent_encode(request_id), std::nullopt);
        // A single unreachable poll ends the wait; there is no retry inside the loop.
        if (!reply) return std::unexpected(reply.error());
        if (reply->status < 200 || reply->status > 299)
            return fail(
                Error(Error::Kind::Upstream, server_said_message(reply->status, reply->body)).coded(reply->status));
        // A reply of another shape, or with another status, counts as not answered yet and is
        // polled again.
        if (!reply->body.is_object()) continue;
        auto status = reply->body.find("status");
        if (status != reply->body.end() && status->is_string() && (*status == "done" || *status == "failed"))
            return std::optional<json>(std::move(reply->body));
    }
}

Result<void> put_request_answer(const fs::path& token_file, const std::string& request_id, const json& answer) {
    auto reply = task_files_call(token_file, "PUT", "/requests/" + percent_encode(request_id), answer);
    if (!reply) return std::unexpected(reply.error());
    if (reply->status < 200 || reply->status > 299)
        return fail(Error(Error::Kind::Upstream, server_said_message(reply->status, reply->body)).coded(reply->status));
    return {};
}

Result<FileContent> fetch_remote_file(const fs::path& token_file, const std::string& task_id,
                                      const std::string& device_id, const std::string& root_id,
                                      const std::string& path) {
    auto request_id = post_file_request(token_file, task_id, device_id, "read", root_id, path);
    if (!request_id) return std::unexpected(request_id.error());
    auto answer = wait_for_answer(token_file, *request_id, kReadAnswerDeadlineSecs);
    if (!answer) return std::unexpected(answer.error());
    // The outer result holds an empty optional when time ran out, which becomes a Timeout error.
    // In fetch_remote_tree the same case is just a note.
    if (!*answer) return fail(Error::Kind::Timeout, did_not_answer(device_id, kReadAnswerDeadlineSecs));
    const json& body = **answer;
    if (body["status"] == "failed") return fail(Error::Kind::Other, answer_error_text(body));
    auto result = body.find("result");
    // A "done" answer without a result is passed on as null, so that the parser decides whether it
    // is acceptable.
    auto content = file_content_from_value(result == body.end() ? json(nullptr) : *result);
    if (!content) return fail(Error::Kind::Parse, "the file came back unreadable: " + content.error().message);
    return *content;
}

Result<RemoteTree> fetch_remote_tree(const fs::path& token_file, const std::string& task_id,
                                     const std::string& device_id, bool refresh) {
    RemoteTree out;
    // The refresh asks the device to publish a new tree. If the device stays silent or reports a
    // failure, that is noted and the tree published earlier is still fetched; failing to reach the
    // server ends the call.
    if (refresh) {
        auto request_id = post_file_request(token_file, task_id, device_id, "tree", std::nullopt, std::nullopt);
        if (!request_id) return std::unexpected(request_id.error());
        auto answer = wait_for_answer(token_file, *request_id, kTreeAnswerDeadlineSecs);
        if (!answer) return std::unexpected(answer.error());
        if (!*answer)
            out.note = did_not_answer(device_id, kTreeAnswerDeadlineSecs);
        else if ((**answer)["status"] == "failed")
            out.note = answer_error_text(**answer);
    }
    auto reply = task_files_call(token_file, "GET", "/tasks/" + percent_encode(task_id) + "/tree", std::nullopt);
    if (!reply) return std::unexpected(reply.error());
    // No tree has been published for the task. That is not an error, and a note from the refresh
    // still reaches the caller.
    if (reply->status == 404) return out;
    if (reply->status < 200 || reply->status > 299)
        return fail(Error(Error::Kind::Upstream, server_said_message(reply->status, reply->body)).coded(reply->status));
    json published = nullptr;
    if (reply->body.is_object()) {
        if (auto tree = reply->body.find("tree"); tree != reply->body.end()) published = *tree;
    }
    auto tree = root_tree_from_value(published);
    if (!tree) return fail(Error::Kind::Parse, "the published tree does not parse: " + tree.error().message);
    out.tree = std::move(*tree);
    return out;
}

// One pass over the pending list, in the order the server gives. An error return means that the
// list could not be had or that a tree could not be sent; problems with a single request are
// turned into "failed" answers, and the loop goes on.
Result<void> answer_pending_requests(SharedTaskManager shared, const fs::path& token_file,
                                     const std::string& device_id) {
    auto listed =
        task_files_call(token_file, "GET", "/requests/pending?device=" + percent_encode(device_id), std::nullopt);
    if (!listed) return std::unexpected(listed.error());
    if (listed->status < 200 || listed->status > 299)
        return fail(
            Error(Error::Kind::Upstream, server_said_message(listed->status, listed->body)).coded(listed->status));
    auto pending = read_pending(listed->body);
    if (!pending) return fail(pending.error().with_context("pending list"));

    for (const Pending& request : *pending) {
        // Looked up anew per request, since the task may have been removed or given to another
        // device since the list was fetched.
        const Lookup found = look_up(shared, request.task_id, device_id);
        json answer;
        if (found.failure) {
            answer = failed(*found.failure);
        } else if (request.kind == "tree") {
            const RootTree tree = build_root_tree(request.task_id, device_id, found.roots);
            // The tree is published before the request is answered, because fetch_remote_tree
            // reads the tree as soon as it sees "done". The other order could show it the previous
            // tree.
            auto put = task_files_call(token_file, "PUT", "/tasks/" + percent_encode(request.task_id) + "/tree",
                                       to_value(tree));
            // Without a status the service was not reached: the slot waits for a later pass.
            if (!put) return std::unexpected(put.error());
            answer = put->status >= 200 && put->status <= 299 ? json{{"status", "done"}}
                                                              : failed(server_said_message(put->status, put->body));
        } else if (request.kind == "read") {
            answer = read_answer(found.roots, request);
        } else {
            // An unknown kind is answered as well, so the asker learns the reason instead of
            // waiting out its deadline.
            answer = failed("unknown request kind \"" + request.kind + "\"");
        }
        // A lost answer is logged and does not hold up the requests after it.
        if (auto sent = put_request_answer(token_file, request.id, answer); !sent) {
            std::fprintf(stderr, "task files: answer to %s (%s %s) not delivered: %s\n", request.id.c_str(),
                         request.kind.c_str(), request.task_id.c_str(), sent.error().message.c_str());
            std::fflush(stderr);
        }
    }
    return {};
}

void run_task_files_responder(SharedTaskManager shared, fs::path token_file) {
    bool failing = false;
    for (;;) {
        // Pausing at the top of the loop covers the `continue` below as well, so an idle device
        // does not spin.
        std::this_thread::sleep_for(kResponderPause);
        std::optional<std::string> device_id;
        if (!runs_here(shared, device_id)) continue;
        auto pass = answer_pending_requests(shared, token_file, *device_id);
        // Logs the first failure of a streak. The passes fail, fail, succeed, fail print two
        // lines, because a success resets failing.
        if (!pass && !failing) {
            std::fprintf(stderr, "task files: requests not reachable (retrying): %s\n", pass.error().message.c_str());
            std::fflush(stderr);
        }
        failing = !pass;
    }
}

Result<void> spawn_task_files_responder(SharedTaskManager shared, fs::path token_file) {
    try {
        // The thread is detached and its loop has no exit, so whatever shared refers to has to
        // live as long as the process. The token path is moved into the thread and belongs to it.
        std::thread([shared, token_file = std::move(token_file)] {
            ::pthread_setname_np(::pthread_self(), "task-files");
            run_task_files_responder(shared, token_file);
        }).detach();
    } catch (const std::system_error&) {
        return fail(Error::Kind::Internal, "spawn task-files responder");
    }
    return {};
}

}  // namespace quorvane::vizede
