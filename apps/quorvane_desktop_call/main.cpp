// quorvane_desktop_call: drives the desktop's native commands without a
// window. One JSON call per stdin line, one JSON answer line per call;
// channel messages and application events as lines of their own
// (docs/desktop.md).
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/commands/dispatcher.hpp"

namespace {

using quorvane::desktop::Json;
namespace desktop = quorvane::desktop;

// Every line goes out whole, whichever thread writes it.
class Output {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class PrintedPage : public desktop::PageLink {
public:
    explicit PrintedPage(Output& out) : out_(out) {}
    void deliver_event(std::string_view name, const std::string& payload_json) override {
        out_.line("{\"event\":" + compact(Json(std::string(name))) + ",\"payload\":" + payload_json + "}");
    }
    void deliver_channel(std::uint64_t channel, const std::string& message_json) override {
        out_.line("{\"channel\":" + std::to_string(channel) + ",\"message\":" + message_json + "}");
    }

private:
    Output& out_;
};

std::string answer_line(const std::string& id, const desktop::NativeAnswer& answer) {
    switch (answer.kind) {
        case desktop::NativeAnswer::Kind::Json: return "{\"id\":" + id + ",\"ok\":" + answer.json_text + "}";
        case desktop::NativeAnswer::Kind::Bytes:
            return "{\"id\":" + id + ",\"bytes_b64\":\"" + quorvane::base::base64_encode(answer.bytes) + "\"}";
        case desktop::NativeAnswer::Kind::Failure: break;
    }
    return "{\"id\":" + id + ",\"error\":" + answer.failure_json() + "}";
}

std::string error_line(const std::string& id, const std::string& message) {
    return answer_line(id, desktop::NativeAnswer::of_failure(message));
}

// The call's payload: `args` (an object, {} when absent; repeated members
// keep their pointers below it) or the bytes of `body_b64`.
quorvane::Result<desktop::CallPayload, std::string> call_payload(const desktop::CallPayload& line) {
    const Json& call = *line.json();
    desktop::CallPayload payload;
    if (auto body = call.find("body_b64"); body != call.end()) {
        if (!body->is_string()) return std::unexpected(std::string("body_b64 must be a Base64 text"));
        auto bytes = quorvane::base::base64_decode_strict(body->get<std::string>());
        if (!bytes) return std::unexpected("body_b64 is not Base64: " + bytes.error().message);
        payload.value = std::move(*bytes);
        return payload;
    }
    auto args = call.find("args");
    payload.value = args == call.end() ? Json::object() : *args;
    for (const auto& pointer : line.repeated_members)
        if (pointer.starts_with("/args/")) payload.repeated_members.push_back(pointer.substr(5));
    return payload;
}

void serve_line(desktop::CommandHost& host, Output& out, const std::string& text) {
    auto parsed = desktop::parse_call_payload(text);
    if (!parsed || !parsed->json()->is_object()) {
        out.line(error_line("null", parsed ? "a call is one JSON object per line" : "not JSON: " + parsed.error().message));
        return;
    }
    const Json& call = *parsed->json();
    const std::string id = compact(call.contains("id") ? call.at("id") : Json(nullptr));
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        out.line(error_line(id, "a call names its command in \"cmd\""));
        return;
    }
    auto payload = call_payload(*parsed);
    if (!payload) {
        out.line(error_line(id, payload.error()));
        return;
    }
    desktop::NativeCall native;
    native.command = cmd->get<std::string>();
    native.payload = std::move(*payload);
    if (auto headers = call.find("headers"); headers != call.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items())
            native.headers.set(name, value.is_string() ? value.get<std::string>() : compact(value));
    }
    native.host = &host;
    native.answer = std::make_shared<desktop::AnswerSlot>(
        [&out, id](desktop::NativeAnswer answer) { out.line(answer_line(id, answer)); });
    const std::string name = native.command;
    if (!desktop::dispatch_native_command(std::move(native)))
        out.line(error_line(id, desktop::unknown_command_message(name)));
}

}  // namespace

int main() {
    quorvane::base::ignore_sigpipe();
    Output out;
    auto host = std::make_unique<desktop::CommandHost>();
    desktop::register_default_states(host->states());
    host->events().attach(std::make_shared<PrintedPage>(out));

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        serve_line(*host, out, line);
    }
    // Every task answers and every background run ends before the exit handling.
    host->runtime().wait_idle();
    host->run_exit_handling();
    return 0;
}
