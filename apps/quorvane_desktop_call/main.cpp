// quorvane_desktop_call: drives the desktop's native commands without a
// window. One JSON call per stdin line, one JSON answer line per call;
// channel messages and application events as lines of their own
// (docs/desktop.md).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/commands/dispatcher.hpp"
#include "quorvane/desktop/context/app_context.hpp"
#include "quorvane/desktop/updater/updater.hpp"
#include "quorvane/desktop/clipboard/clipboard_image.hpp"
#include "quorvane/desktop/commands/plugged_bodies.hpp"
#include "quorvane/desktop/shell/ipc.hpp"
#include "quorvane/desktop/shell/window.hpp"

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

// The window operations without a window: the state a page could read back.
class HeadlessWindow : public desktop::PlatformWindow {
public:
    bool is_fullscreen() override { return fullscreen_; }
    bool is_maximized() override { return maximized_; }
    void maximize() override { maximized_ = true; }
    void minimize() override {}
    void toggle_maximize() override { maximized_ = !maximized_; }
    void close() override {}
    void set_fullscreen(bool on) override { fullscreen_ = on; }
    void start_dragging() override {}
    quorvane::Result<void> start_resize_dragging(std::string_view) override { return {}; }

private:
    bool fullscreen_ = false;
    bool maximized_ = true;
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
quorvane::Result<desktop::CallPayload> call_payload(const desktop::CallPayload& line) {
    const Json& call = *line.json();
    desktop::CallPayload payload;
    if (auto body = call.find("body_b64"); body != call.end()) {
        if (!body->is_string())
            return quorvane::fail(quorvane::Error::Kind::Other, std::string("body_b64 must be a Base64 text"));
        auto bytes = quorvane::base::base64_decode_strict(body->get<std::string>());
        if (!bytes)
            return quorvane::fail(quorvane::Error::Kind::Other, "body_b64 is not Base64: " + bytes.error().message);
        payload.value = std::move(*bytes);
        return payload;
    }
    auto args = call.find("args");
    payload.value = args == call.end() ? Json::object() : *args;
    for (const auto& pointer : line.repeated_members)
        if (pointer.starts_with("/args/")) payload.repeated_members.push_back(pointer.substr(5));
    return payload;
}

// The IPC answer as the line a call answers: 200 JSON = ok, 200 other = raw
// bytes, anything else = the failure (a JSON string).
std::string ipc_answer_line(const std::string& id, const desktop::IpcResponse& response) {
    const std::string body(response.body.begin(), response.body.end());
    if (response.status == 200 && response.content_type == "application/json")
        return answer_line(id, desktop::NativeAnswer::of_json(body));
    if (response.status == 200) return answer_line(id, desktop::NativeAnswer::of_bytes(response.body));
    const auto failure = quorvane::base::parse_ordered_json(body);
    return answer_line(
        id, desktop::NativeAnswer::of_failure(failure && failure->is_string() ? failure->get<std::string>() : body));
}

Json describe_asset(const desktop::AppContext& context, const std::string& path) {
    const auto response = desktop::asset_response(*context.assets, path);
    Json headers = Json::object();
    std::string key;
    for (const auto& [name, value] : response.headers) {
        if (name == "X-Asset-Key")
            key = value;
        else
            headers[name] = value;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    Json out;
    out["status"] = response.status;
    out["key"] = key.empty() ? Json(nullptr) : Json(key);
    out["type"] = response.content_type;
    out["size"] = response.body.size();
    out["sha256"] = quorvane::base::sha256_hex(bytes);
    out["headers"] = headers;
    return out;
}

struct Session {
    desktop::CommandHost& host;
    const desktop::AppContext& context;
    desktop::IpcHandler& ipc;
    Output& out;
    // Set by an update's restart, which here is only the line that says so:
    // the install that asked for it gets no answer of its own.
    std::atomic<bool>& restart_said;
};

void serve_line(Session& session, const std::string& text) {
    desktop::CommandHost& host = session.host;
    Output& out = session.out;
    auto parsed = desktop::parse_call_payload(text);
    if (!parsed || !parsed->json()->is_object()) {
        out.line(
            error_line("null", parsed ? "a call is one JSON object per line" : "not JSON: " + parsed.error().message));
        return;
    }
    const Json& call = *parsed->json();
    const std::string id = compact(call.contains("id") ? call.at("id") : Json(nullptr));
    if (auto asset = call.find("asset"); asset != call.end() && asset->is_string()) {
        out.line("{\"id\":" + id + ",\"ok\":" + compact(describe_asset(session.context, asset->get<std::string>())) +
                 "}");
        return;
    }
    if (call.contains("context")) {
        out.line("{\"id\":" + id + ",\"ok\":" + compact(desktop::describe_context(session.context)) + "}");
        return;
    }
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        out.line(error_line(id, "a call names its command in \"cmd\""));
        return;
    }
    auto payload = call_payload(*parsed);
    if (!payload) {
        out.line(error_line(id, payload.error().message));
        return;
    }
    // The same request check as the window's: "origin" (absent: the app's
    // own page; null: a request that names none) and "window" (default "main").
    desktop::IpcRequest request;
    request.method = "POST";
    request.command = cmd->get<std::string>();
    request.origin = std::string(desktop::kAppOrigin);
    if (auto origin = call.find("origin"); origin != call.end()) {
        if (origin->is_string())
            request.origin = *origin;
        else
            request.origin.reset();
    }
    if (auto window = call.find("window"); window != call.end() && window->is_string()) request.window = *window;
    if (auto headers = call.find("headers"); headers != call.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items())
            request.headers.set(name, value.is_string() ? value.get<std::string>() : compact(value));
    }
    request.payload = std::move(*payload);
    (void)host;
    const bool install = request.command == "update_install";
    session.ipc.handle(std::move(request),
                       [&out, id, install, &said = session.restart_said](desktop::IpcResponse response) {
                           if (install && said.exchange(false)) return;
                           out.line(ipc_answer_line(id, response));
                       });
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::base::ignore_sigpipe();
    // --machine-root DIR: the machine monitor reads proc/, sys/ and etc/ below DIR.
    desktop::machine::MachineSource machine_source;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--machine-root" && i + 1 < argc) {
            machine_source.root = argv[++i];
        } else {
            std::fprintf(stderr, "usage: quorvane_desktop_call [--machine-root DIR] < calls\n");
            return 2;
        }
    }
    auto context = desktop::build_app_context_on_thread(desktop::embedded_assets());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        return 101;
    }
    Output out;
    std::atomic<bool> restart_said{false};
    auto host = std::make_unique<desktop::CommandHost>();
    host->states().emplace<desktop::machine::MachineState>(machine_source);
    desktop::register_default_states(host->states());
    desktop::plug_native_bodies(host->bodies());
    // Updates: the endpoint and key may come from the environment (tests serve
    // releases on loopback, signed with a key of their own); the restart only
    // reports itself, and the program goes on reading its calls, unless
    // QUORVANE_UPDATE_RESTART=exec asks for the studio's own restart.
    const auto env_or = [](const char* name, std::string fallback) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) : fallback;
    };
    desktop::updater::Restart restart = [&out, &restart_said](const std::string&,
                                                              const std::function<void()>& started) {
        if (started) started();
        restart_said = true;
        out.line(R"({"restart":true})");
        return quorvane::Result<void>();
    };
    if (env_or("QUORVANE_UPDATE_RESTART", "") == "exec") restart = desktop::updater::restart_into_image(*host, {});
    desktop::updater::plug_updater_commands(
        host->bodies(),
        {env_or("QUORVANE_UPDATE_ENDPOINT",
                context->config.updater.endpoints.empty() ? "" : context->config.updater.endpoints.front()),
         env_or("QUORVANE_UPDATE_PUBKEY", context->config.updater.pubkey), context->package.version.text(),
         std::move(restart)});
    host->events().attach(std::make_shared<PrintedPage>(out));
    HeadlessWindow window;
    std::optional<std::string> dev_origin;
    if (desktop::dev_switch_on()) dev_origin = desktop::origin_of_url(context->config.dev_url);
    desktop::IpcHandler ipc(*host, *context, window, dev_origin);
    Session session{*host, *context, ipc, out, restart_said};

    // With a display the clipboard's GTK loop runs on this thread and the
    // calls are read on another.
    desktop::clipboard_image::run_with_clipboard_loop([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            serve_line(session, line);
        }
        // Every task answers and every background run ends before the exit handling.
        host->runtime().wait_idle();
        host->run_exit_handling();
    });
    return 0;
}
