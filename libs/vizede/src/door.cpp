#include "quorvane/vizede/door.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/tasks/record_reader.hpp"

namespace quorvane::vizede {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kTokenFileMaxBytes = 64 * 1024;
constexpr std::size_t kListBodyMaxBytes = 10 * 1024 * 1024;
// A door write that hangs would hold a route handler for good.
constexpr auto kDoorWriteLimit = 30s;
constexpr auto kListLimit = 10s;

std::string no_token_sentence() {
    return fmt::format("no {} token — the task list lives behind the server door", kAccountTokenPrefix);
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

}  // namespace

Error door_no_token(std::string text) {
    Error error(Error::Kind::NoKey, text);
    return std::move(error).detailed(std::move(text));
}

Error door_refused(int status, std::string body) {
    Error error(Error::Kind::Upstream, fmt::format("server said {}: {}", status, body));
    return std::move(error).detailed(std::move(body)).coded(status);
}

Error door_unreachable(std::string text) {
    Error error(Error::Kind::Unreachable, "server unreachable: " + text);
    return std::move(error).detailed(std::move(text));
}

Result<std::string> read_account_token(const std::filesystem::path& token_file) {
    auto text = base::read_file(token_file, kTokenFileMaxBytes);
    if (!text) return fail(Error::Kind::NotFound, no_token_sentence());
    std::string token(base::trim_unicode_whitespace(*text));
    if (token.empty()) return fail(Error::Kind::NotFound, no_token_sentence());
    return token;
}

quorvane::Result<std::string> read_trimmed_file(const std::filesystem::path& token_file) {
    auto text = base::read_file(token_file, kTokenFileMaxBytes);
    if (!text)
        return quorvane::fail(tasks::runner_error(fmt::format(
            "no server token at {} ({}) — mint a personal {} token (POST /api/v1/auth/tokens on 8002) and store "
            "the plaintext there",
            token_file.string(), text.error().message, kAccountTokenPrefix)));
    std::string token(base::trim_unicode_whitespace(*text));
    if (token.empty())
        return quorvane::fail(tasks::runner_error(fmt::format("server token file {} is empty", token_file.string())));
    return token;
}

std::string task_door_path(std::string_view task_id) { return "/api/v1/tasks/" + agent_tools::percent_encode(task_id); }

Result<int> task_door_request(const std::filesystem::path& token_file, DoorMethod method, const std::string& task_id,
                              const tasks::TaskDocument* document) {
    auto token = read_account_token(token_file);
    if (!token) return fail(door_no_token(token.error().message));
    net::ClientRequest request;
    request.method = method == DoorMethod::Put ? "PUT" : "DELETE";
    request.url = core::api_url(task_door_path(task_id));
    request.headers.set("Authorization", bearer(*token));
    if (method == DoorMethod::Put && document) {
        request.headers.set("Content-Type", "application/json; charset=utf-8");
        request.body = tasks::write_json(*document, tasks::JsonLayout::Pretty);
    }
    net::Timeouts limits;
    limits.total = kDoorWriteLimit;
    request.timeouts = limits;
    net::HttpClient client;
    auto answer = client.send(request);
    if (!answer) return fail(door_unreachable(answer.error().message));
    if (!answer->ok()) return fail(door_refused(answer->status, answer->body));
    return answer->status;
}

Status put_task_document(const std::filesystem::path& token_file, const tasks::TaskDocument& document) {
    auto sent = task_door_request(token_file, DoorMethod::Put, document.id, &document);
    if (!sent) return fail(Error::Kind::Io, "put door: " + sent.error().message);
    return {};
}

Result<std::vector<tasks::TaskDocument>> hydrate_task_documents(const std::filesystem::path& token_file) {
    const std::string token = QV_TRY(read_account_token(token_file));
    net::ClientRequest request = net::ClientRequest::get(core::api_url("/api/v1/tasks"));
    request.headers.set("Authorization", bearer(token));
    net::Timeouts limits;
    limits.total = kListLimit;
    request.timeouts = limits;
    net::HttpClient client;
    auto answer = client.send(request);
    if (!answer) return fail(Error::Kind::Io, "list door: " + answer.error().message);
    if (answer->status >= 400 && answer->status <= 599)
        return fail(Error::Kind::Io, fmt::format("list door: the server answered HTTP {}", answer->status));
    if (answer->body.size() > kListBodyMaxBytes)
        return fail(Error::Kind::InvalidInput, fmt::format("list body: {} bytes, over the {} MiB limit",
                                                           answer->body.size(), kListBodyMaxBytes >> 20));
    auto list = base::parse_json(answer->body);
    if (!list) return fail(Error::Kind::InvalidInput, "list body: " + list.error().message);
    if (!list->is_array()) return fail(Error::Kind::InvalidInput, "list body: the answer is not a JSON array");
    std::vector<tasks::TaskDocument> documents;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        auto doc = element.find("doc");
        if (doc == element.end()) continue;
        auto read = tasks::from_value<tasks::TaskDocument>(*doc);
        if (!read) {
            std::string id = "?";
            if (doc->is_object())
                if (auto member = doc->find("id"); member != doc->end() && member->is_string())
                    id = member->get<std::string>();
            std::fprintf(stderr, "hydration: skipping unparseable task doc %s: %s\n",
                         base::escape_control_chars(id).c_str(), read.error().message.c_str());
            continue;
        }
        documents.push_back(std::move(*read));
    }
    return documents;
}

}  // namespace quorvane::vizede
