/*
 * Carries a page's call from its request head to its answer. A request is first screened by
 * method, source and declared size, which needs no body, so the scheme handler can refuse it
 * before reading one. What passes gets its payload decoded and is then either run here as a
 * window, event or app command or handed to the command dispatcher, which answers through a slot.
 * Both ways end in the same CORS step. The free functions at the end split the app's addresses
 * into call names and asset paths.
 */
#include "quorvane/desktop/shell/ipc.hpp"

#include "quorvane/desktop/commands/dispatcher.hpp"
#include "quorvane/net/request.hpp"

namespace quorvane::desktop {
namespace {

// The 400 status is what makes the bridge's invoke reject, with this JSON as the reason.
IpcResponse failure_response(const std::string& message) {
    IpcResponse response;
    response.status = 400;
    response.content_type = "application/json";
    const std::string text = NativeAnswer::of_failure(message).failure_json();
    response.body.assign(text.begin(), text.end());
    return response;
}

// The content type chosen here decides what the page receives: invoke parses JSON and turns other
// types into a Uint8Array. Both success kinds leave the status at its default.
IpcResponse answer_response(const NativeAnswer& answer) {
    IpcResponse response;
    switch (answer.kind) {
        case NativeAnswer::Kind::Json:
            response.content_type = "application/json";
            response.body.assign(answer.json_text.begin(), answer.json_text.end());
            return response;
        case NativeAnswer::Kind::Bytes:
            response.content_type = "application/octet-stream";
            response.body = answer.bytes;
            return response;
        case NativeAnswer::Kind::Failure: break;
    }
    return failure_response(answer.failure);
}

// Gives null for a payload without JSON, for JSON that is not an object and for a missing key; a
// key holding JSON null gives a non-null pointer. The pointer refers into the payload and is valid
// only as long as that is.
const Json* member(const CallPayload& payload, std::string_view key) {
    const Json* json = payload.json();
    if (json == nullptr || !json->is_object()) return nullptr;
    auto it = json->find(std::string(key));
    return it == json->end() ? nullptr : &*it;
}

}  // namespace

// Without a dev origin only the app's own origin counts as local; without a call key the origin
// alone decides. The page link may be null, and calls then carry no document number.
IpcHandler::IpcHandler(CommandHost& host, const AppContext& context, PlatformWindow& window,
                       std::optional<std::string> dev_origin, std::optional<std::string> call_key,
                       std::shared_ptr<PageLink> page)
    : host_(host),
      context_(context),
      window_(window),
      dev_origin_(std::move(dev_origin)),
      call_key_(std::move(call_key)),
      page_(std::move(page)) {}

std::string body_too_large_message() {
    // Shifting by 20 divides by 1048576 and rounds down: 8388608 bytes would read as 8 MiB.
    return "the call's body is larger than " + std::to_string(kMaxCallBody >> 20) + " MiB";
}

bool IpcHandler::is_local(const std::optional<std::string>& origin) const {
    // WebKit names no origin on a no-cors POST from any frame, so a request
    // without one proves nothing and is not the page's.
    if (!origin) return false;
    // Whole strings are compared, so the origin must come without a path or trailing slash, as
    // origin_of_url leaves it.
    return *origin == kAppOrigin || (dev_origin_ && *origin == *dev_origin_);
}

bool IpcHandler::is_page(const IpcRequest& request) const {
    if (!is_local(request.origin)) return false;
    if (!call_key_) return true;
    // Compared in full whatever the first difference, so timing tells nothing.
    const std::string& key = *call_key_;
    const std::string given = request.call_key.value_or("");
    // The loop covers only the expected key's length, so the size has to count separately: with
    // key "ab" and given "abc" the loop finds no difference and this 1 alone refuses the call.
    unsigned difference = given.size() == key.size() ? 0u : 1u;
    for (std::size_t i = 0; i < key.size(); ++i)
        difference |= static_cast<unsigned char>(key[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    return difference == 0;
}

RequestSource IpcHandler::source_of(const IpcRequest& request) const {
    RequestSource source;
    // Local means that the origin and, where one is set, the key both matched, not the origin
    // alone.
    source.local = is_page(request);
    source.url = request.origin.value_or("");
    source.window = request.window;
    source.webview = request.window;
    return source;
}

IpcResponse IpcHandler::with_cors(IpcResponse response, const IpcRequest& request) const {
    // A foreign or absent origin is answered with the app's own, so a browser does not let the
    // foreign page read the response.
    const std::string allow_origin = is_local(request.origin) ? *request.origin : std::string(kAppOrigin);
    response.headers.emplace_back("Access-Control-Allow-Origin", allow_origin);
    response.headers.emplace_back("Access-Control-Expose-Headers", "Content-Type");
    return response;
}

// An empty result means the call may go on. It reads only the head, so it can run before the body
// is read and again later; the scheme handler sets body_size to one over the limit and calls it
// again to get the refusal for a body that proved too long.
std::optional<IpcResponse> IpcHandler::screen(const IpcRequest& request) const {
    if (request.method == "OPTIONS") {
        // A preflight carries no key; it only lets the page's own origins send one.
        IpcResponse preflight;
        preflight.status = is_local(request.origin) ? 204 : 403;
        preflight.headers = {{"Access-Control-Allow-Methods", "POST, OPTIONS"},
                             {"Access-Control-Allow-Headers", "*"},
                             {"Access-Control-Max-Age", "600"}};
        return with_cors(std::move(preflight), request);
    }
    if (request.method != "POST") return with_cors(failure_response("native commands are called with POST"), request);
    if (const RequestSource source = source_of(request);
        check_request(request.command, source) == RequestRoute::Refused)
        return with_cors(failure_response(not_allowed_message(request.command, source)), request);
    // Only a declared size is checked here; a body without one is limited while it is read.
    // Exactly kMaxCallBody bytes still pass.
    if (request.body_size && *request.body_size > kMaxCallBody)
        return with_cors(failure_response(body_too_large_message()), request);
    return std::nullopt;
}

// Screens the request itself, so a caller need not have done so. The answer may come after this
// returns.
void IpcHandler::handle(IpcRequest request, std::function<void(IpcResponse)> respond) {
    if (auto answer = screen(request)) {
        respond(std::move(*answer));
        return;
    }
    const RequestRoute route = check_request(request.command, source_of(request));
    IpcRequest head;
    head.origin = request.origin;
    // May outlive this call, so it keeps its own copy of the origin, the one field with_cors
    // reads, and needs the handler to stay alive until the answer is sent.
    auto send = [this, respond, head = std::move(head)](IpcResponse response) {
        respond(with_cors(std::move(response), head));
    };

    NativeCall call;
    call.command = request.command;
    call.headers = std::move(request.headers);
    call.host = &host_;
    call.page = page_;
    // Taken when the call starts: WebViewLink::deliver_channel_of drops a message whose number no
    // longer matches the current document.
    if (page_) call.document = page_->document();
    // A ready payload wins over the body. Otherwise JSON or an absent type is parsed,
    // "application/json; charset=utf-8" included, and any other type is passed on as raw bytes.
    if (request.payload) {
        call.payload = std::move(*request.payload);
    } else if (request.content_type.starts_with("application/json") || request.content_type.empty()) {
        const std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
        // A blank body is a call without arguments and keeps the default payload; parsing it would
        // fail.
        if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
            auto payload = parse_call_payload(text);
            if (!payload) {
                send(failure_response("the call's arguments are not JSON: " + payload.error().message));
                return;
            }
            call.payload = std::move(*payload);
        }
    } else {
        call.payload.value = std::move(request.body);
    }

    if (route == RequestRoute::PlatformCommand) {
        auto outcome = platform_command(call.command, call.payload);
        send(answer_response(outcome ? (std::holds_alternative<Json>(*outcome)
                                            ? NativeAnswer::of_json(std::get<Json>(*outcome).dump(
                                                  -1, ' ', false, Json::error_handler_t::replace))
                                            : NativeAnswer::of_bytes(std::get<Bytes>(*outcome)))
                                     : NativeAnswer::of_failure(outcome.error().message)));
        return;
    }
    call.answer = std::make_shared<AnswerSlot>([send](NativeAnswer answer) { send(answer_response(answer)); });
    // The name and the slot are kept because the call is moved away below, and an unknown command
    // still has to be answered.
    const std::string name = call.command;
    auto answer = call.answer;
    if (!dispatch_native_command(std::move(call)))
        answer->answer(NativeAnswer::of_failure(unknown_command_message(name)));
}

// The name must begin with "plugin:", whose 7 characters are skipped unchecked. For
// "plugin:window|close" the bar is at 13, giving "window" and "close". Without a bar the command
// is empty and ends as unknown.
CommandOutcome IpcHandler::platform_command(std::string_view name, const CallPayload& payload) {
    const auto bar = name.find('|');
    const std::string_view plugin = name.substr(7, bar - 7);
    const std::string_view command = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
    const auto null = [] { return json_answer(Json(nullptr)); };
    if (plugin == "window") {
        if (command == "is_fullscreen") return json_answer(Json(window_.is_fullscreen()));
        if (command == "is_maximized") return json_answer(Json(window_.is_maximized()));
        if (command == "maximize") return window_.maximize(), null();
        if (command == "minimize") return window_.minimize(), null();
        if (command == "toggle_maximize") return window_.toggle_maximize(), null();
        // For a GTK window this only asks the page whether it may close, so the null answer does
        // not mean the window is gone.
        if (command == "close") return window_.close(), null();
        if (command == "start_dragging") return window_.start_dragging(), null();
        if (command == "set_fullscreen") {
            const Json* value = member(payload, "value");
            // The type is checked first because get<bool> throws on any other kind of value.
            if (value == nullptr || !value->is_boolean())
                return fail(Error::Kind::Other, "plugin:window|set_fullscreen takes {\"value\": true|false}");
            window_.set_fullscreen(value->get<bool>());
            return null();
        }
        if (command == "start_resize_dragging") {
            const Json* value = member(payload, "value");
            if (value == nullptr || !value->is_string())
                return fail(Error::Kind::Other,
                            "plugin:window|start_resize_dragging takes {\"value\": \"<direction>\"}");
            QV_TRY(window_.start_resize_dragging(value->get<std::string>()));
            return null();
        }
    } else if (plugin == "event") {
        // Listeners live in the page; every event reaches it and it picks its own.
        if (command == "listen") {
            // Nothing is registered here: the page's own id is echoed back, which is why unlisten
            // has nothing to remove.
            const Json* handler = member(payload, "handler");
            return json_answer(handler != nullptr ? *handler : Json(nullptr));
        }
        if (command == "unlisten") return null();
        if (command == "emit" || command == "emit_to") {
            const Json* event = member(payload, "event");
            if (event == nullptr || !event->is_string())
                return fail(Error::Kind::Other, "plugin:event|" + std::string(command) + " needs an event name");
            const Json* value = member(payload, "payload");
            host_.events().emit(event->get<std::string>(), value != nullptr ? *value : Json(nullptr));
            return null();
        }
    } else if (plugin == "app") {
        if (command == "name") return json_answer(Json(context_.config.product_name));
        if (command == "version") return json_answer(Json(context_.package.version.text()));
        if (command == "identifier") return json_answer(Json(context_.config.identifier));
    }
    // Reached by an unknown plugin and by an unknown command of a known one.
    return fail(Error::Kind::Other, unknown_command_message(name));
}

IpcResponse asset_response(const AssetMap& assets, std::string_view path) {
    IpcResponse response;
    auto served = serve_asset(assets, path);
    if (!served) {
        response.status = 404;
        response.content_type = "text/plain";
        response.body.assign(served.error().message.begin(), served.error().message.end());
    } else {
        response.content_type = served->content_type;
        response.body = std::move(served->bytes);
        // Names the file that was served, which can differ from the path asked for.
        response.headers.emplace_back("X-Asset-Key", served->key);
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    return response;
}

std::optional<std::string> app_path(std::string_view url) {
    if (!url.starts_with(kAppOrigin)) return std::nullopt;
    std::string_view rest = url.substr(kAppOrigin.size());
    // The prefix test alone would accept a longer host name, so the next character must end the
    // host.
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#')
        return std::nullopt;  // quorvane://localhostx
    // The result always begins with a slash: a bare origin gives "/", and an origin followed by
    // "?x=1" gives "/?x=1".
    if (rest.empty() || rest[0] != '/') return "/" + std::string(rest);
    return std::string(rest);
}

std::optional<std::string> ipc_command_name(std::string_view path) {
    if (!path.starts_with("/ipc/")) return std::nullopt;
    std::string_view name = path.substr(5);
    // Cut before decoding, so an encoded %3F stays part of the name:
    // "/ipc/plugin%3Awindow%7Cclose?x" gives "plugin:window|close".
    if (auto cut = name.find_first_of("?#"); cut != std::string_view::npos) name = name.substr(0, cut);
    return net::percent_decode(name);
}

}  // namespace quorvane::desktop
