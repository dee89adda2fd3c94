#include "quorvane/vizede/server_door_run.hpp"

#include <thread>

#include <fmt/format.h>

#include "quorvane/base/json.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/relay/clip.hpp"
#include "quorvane/relay/memory.hpp"
#include "quorvane/relay/stream_client.hpp"

namespace quorvane::vizede {
namespace {

using tasks::RunExit;
using tasks::RunOutcome;

constexpr std::size_t kPreviewBytes = 300;
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

std::string preview(const std::string& body) { return std::string(relay::utf8_prefix(body, kPreviewBytes)); }

RunExit errored(std::string message) { return {std::nullopt, RunOutcome::errored(std::move(message))}; }

std::optional<std::int64_t> whole_number(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return it->get<std::int64_t>();
}

}  // namespace

RunExit server_door_exit(int status, const std::string& body) {
    auto parsed = base::parse_json(body);
    if (status < 200 || status > 299) {
        std::string message = preview(body);
        if (parsed && parsed->is_object()) {
            for (const char* key : {"error", "detail"}) {
                auto it = parsed->find(key);
                if (it == parsed->end()) continue;
                message = it->is_string() ? it->get<std::string>() : it->dump();
                break;
            }
        }
        return errored(fmt::format("server door call failed (HTTP {}): {}", status, message));
    }
    if (!parsed) return errored("server door replied non-JSON: " + preview(body));
    const nlohmann::json& reply = *parsed;
    auto text = reply.is_object() ? reply.find("text") : reply.end();
    if (!reply.is_object() || text == reply.end() || !text->is_string()) {
        if (reply.is_object())
            if (auto error = reply.find("error"); error != reply.end() && error->is_string())
                return errored("server door: " + error->get<std::string>());
        return errored("server door replied without text or error: " + preview(body));
    }
    std::vector<std::string> notes;
    if (auto model = reply.find("model"); model != reply.end() && model->is_string())
        notes.push_back(model->get<std::string>());
    if (auto finish = reply.find("finish_reason"); finish != reply.end() && finish->is_string())
        notes.push_back(finish->get<std::string>());
    if (auto usage = reply.find("usage"); usage != reply.end() && usage->is_object()) {
        auto in = whole_number(*usage, "input_tokens");
        auto out = whole_number(*usage, "output_tokens");
        if (in && out) notes.push_back(fmt::format("tokens {}→{}", *in, *out));
    }
    std::string output = text->get<std::string>();
    if (!notes.empty()) {
        output += "\n--- ";
        for (std::size_t i = 0; i < notes.size(); ++i) output += (i ? " · " : "") + notes[i];
    }
    if (auto memory = reply.find("memory"); memory != reply.end() && memory->is_object())
        output += "\n--- " + relay::format_memory_changes(*memory);
    return {std::move(output), RunOutcome::succeeded()};
}

RunExit ServerDoorRun::wait() {
    if (!result_) result_ = call();
    return *result_;
}

RunExit ServerDoorRun::call() {
    if (cancel_->requested()) return {std::nullopt, RunOutcome::cancelled()};
    auto body = body_();
    if (!body) return errored(body.error().message);
    if (auto refused = relay::refuse_plain_http_base()) return errored("server door unreachable: " + *refused);

    net::ClientOptions options;
    if (time_limit_) options.timeouts.total = *time_limit_;
    const net::HttpClient client(options);
    net::ClientRequest request;
    request.method = "POST";
    request.url = core::api_url("/api/v1/studio-tasks/run");
    request.headers.set("Authorization", "Bearer " + token_);
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    // The run's cancel flag (cancel, the cap watch) aborts the call.
    net::CancelToken abort;
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done.load()) {
            if (cancel_->requested()) {
                abort.cancel();
                return;
            }
            std::this_thread::sleep_for(kCancelPoll);
        }
    });
    auto reply = client.send(request, &abort);
    done.store(true);
    watch.join();

    if (cancel_->requested()) return {std::nullopt, RunOutcome::cancelled()};
    if (!reply) {
        if (reply.error().kind == Error::Kind::Timeout) return {std::nullopt, RunOutcome::timed_out()};
        return errored("server door unreachable: " + reply.error().message);
    }
    return server_door_exit(reply->status, reply->body);
}

}  // namespace quorvane::vizede
