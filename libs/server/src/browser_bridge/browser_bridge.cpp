/*
 * Carries requests from HTTP callers to browser extensions connected over a WebSocket, and brings
 * each answer back as the HTTP reply. A posted body is checked, written as a request envelope and
 * sent to one client, while the calling thread waits on a slot filed under the request id. The
 * socket callback parses incoming envelopes, and a response with that id fills the slot and wakes
 * the waiter. The client table and the pending table each have their own mutex, and each slot has
 * another for its answer. A request must be filed as pending before it is sent.
 */
#include "quorvane/server/browser_bridge/browser_bridge.hpp"

#include <array>
#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/clock.hpp"

namespace quorvane::server {
namespace browser_bridge {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

std::string wrong(std::string_view key, std::string_view expected) {
    return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

// An envelope the reader refuses, in the reader's words.
std::unexpected<Error> bad(std::string sentence) { return fail(Error::Kind::Parse, std::move(sentence)); }

Result<std::uint8_t> read_v(const Ordered& object) {
    auto v = object.find("v");
    if (v == object.end()) return bad("missing field `v`");
    // A non-negative whole number is held as unsigned, so -1, 1.0 and "1" all fail the first test.
    // The range is tested at 64 bits before narrowing: 255 passes, while 256 would otherwise wrap
    // to 0.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 255) return bad(wrong("v", "u8"));
    return v->get<std::uint8_t>();
}

Result<std::string> required_text(const Ordered& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return bad("missing field `" + std::string(key) + "`");
    if (!it->is_string()) return bad(wrong(key, "a string"));
    return it->get<std::string>();
}

}  // namespace

// Members go out in the order they are assigned, because the ordered JSON type keeps insertion
// order. Optional members that are unset are left out rather than written as null.
std::string write_envelope(const Envelope& envelope) {
    Ordered out = Ordered::object();
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Request>) {
                out["type"] = "request";
                out["v"] = 1;
                out["id"] = e.id;
                out["target"] = e.target;
                out["kind"] = e.kind;
                out["payload"] = e.payload;
                if (e.tab_id) out["tabId"] = *e.tab_id;
            } else if constexpr (std::is_same_v<T, Response>) {
                out["type"] = "response";
                out["v"] = e.v;
                out["id"] = e.id;
                out["ok"] = e.ok;
                if (e.payload) out["payload"] = *e.payload;
                if (e.error) out["error"] = *e.error;
            } else {
                out["type"] = "event";
                out["v"] = e.v;
                out["topic"] = e.topic;
                out["payload"] = e.payload;
            }
        },
        envelope);
    // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw from here.
    return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// Checks run in a fixed order, `type`, then `v`, then the members of that type, and the first
// failure is the one reported. An unknown type is therefore named only once `v` has passed.
// Members not looked up here are ignored.
Result<Envelope> read_envelope(std::string_view text) {
    auto parsed = base::parse_ordered_json_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    const Ordered& o = *parsed;
    if (!o.is_object()) return bad("invalid type: expected an object");
    auto type = required_text(o, "type");
    if (!type) return std::unexpected(type.error());
    auto v = read_v(o);
    if (!v) return std::unexpected(v.error());
    if (*type == "request") {
        Request r;
        // Fills the three texts through pointers into `r`, so when several are missing the error
        // names the first in this order.
        for (auto [key, slot] : {std::pair{"id", &r.id}, {"target", &r.target}, {"kind", &r.kind}}) {
            auto value = required_text(o, key);
            if (!value) return std::unexpected(value.error());
            *slot = *value;
        }
        auto payload = o.find("payload");
        // The key must be present, but its value may be anything, null included. A response
        // differs: there a null payload counts as absent.
        if (payload == o.end()) return bad("missing field `payload`");
        r.payload = Json(*payload);
        if (auto tab = o.find("tabId"); tab != o.end() && !tab->is_null()) {
            // The integer test is true for signed and unsigned values alike, so the second half
            // catches what a signed 64-bit number cannot hold: 9223372036854775808 is refused
            // instead of turning negative.
            if (!tab->is_number_integer() || (tab->is_number_unsigned() && tab->get<std::uint64_t>() > INT64_MAX))
                return bad(wrong("tabId", "i64"));
            r.tab_id = tab->get<std::int64_t>();
        }
        return Envelope{std::move(r)};
    }
    if (*type == "response") {
        Response r;
        r.v = *v;
        auto id = required_text(o, "id");
        if (!id) return std::unexpected(id.error());
        r.id = *id;
        auto ok = o.find("ok");
        if (ok == o.end()) return bad("missing field `ok`");
        if (!ok->is_boolean()) return bad(wrong("ok", "a boolean"));
        r.ok = ok->get<bool>();
        // Null and absent both leave the optional empty, so send() later omits the member from its
        // reply.
        if (auto payload = o.find("payload"); payload != o.end() && !payload->is_null()) r.payload = Json(*payload);
        if (auto error = o.find("error"); error != o.end() && !error->is_null()) {
            if (!error->is_string()) return bad(wrong("error", "a string"));
            r.error = error->get<std::string>();
        }
        return Envelope{std::move(r)};
    }
    if (*type == "event") {
        Event e;
        e.v = *v;
        auto topic = required_text(o, "topic");
        if (!topic) return std::unexpected(topic.error());
        e.topic = *topic;
        auto payload = o.find("payload");
        if (payload == o.end()) return bad("missing field `payload`");
        e.payload = Json(*payload);
        return Envelope{std::move(e)};
    }
    return bad("unknown variant `" + *type + "`, expected one of `request`, `response`, `event`");
}

// Shortest form of a duration: 0 gives "0ns", 250 gives "250ms", 1500 gives "1.5s" and 15000 gives
// "15s".
std::string duration_text(std::chrono::milliseconds ms) {
    if (ms.count() == 0) return "0ns";
    if (ms.count() < 1000) return std::to_string(ms.count()) + "ms";
    // Three padded decimals keep the fraction right: 1050 becomes "1.050" and then "1.05". The dot
    // also stops the trimming of zeros, so 600000 goes from "600.000" to "600." and never loses
    // the zeros of 600.
    std::string text = fmt::format("{}.{:03}", ms.count() / 1000, ms.count() % 1000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + "s";
}

}  // namespace browser_bridge

namespace {

using Json = nlohmann::json;
// 32 MiB (32 * 1024 * 1024), the largest message accepted from a client.
constexpr std::size_t kClientMessageLimit = 33'554'432;
constexpr std::uint64_t kDefaultWaitMs = 15'000;
// The longest a send may wait; the hub's own cap, so waiting sends cannot pile up.
constexpr std::uint64_t kMaxWaitMs = 600'000;

auto log() { return base::logger("quorvane_server::modules::browser_bridge"); }

// Failures raised by the bridge carry `ok` false, the same member an extension's answer has, so a
// caller can test one field in both cases.
net::Response bridge_error(int status, std::string message) {
    return net::Response::json(Json{{"error", std::move(message)}, {"ok", false}}, status);
}

}  // namespace

// Clients and requests draw from one process-wide counter, which keeps ids distinct even within a
// millisecond: at clock 5000 the first two are "5000-0" and "5000-1".
std::string next_bridge_id() {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1);
    return std::to_string(now_ms()) + "-" + std::to_string(n);
}

// Settles the waiting send() whose request id the response carries. An id that is not pending,
// such as one whose wait has timed out, is dropped without a log line.
void BrowserBridgeState::answer(const std::string& client, browser_bridge::Response response) {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(response.id);
    if (it == pending_.end()) return;
    // Ids are easily guessed; another extension's response does not settle it.
    if (it->second->client != client) {
        log()->warn("browser-bridge: client={} answered a request sent to another client; ignored", client);
        return;
    }
    // The shared pointer is copied first, since erasing invalidates the iterator and drops the
    // table's own reference. Erasing here also means a second response with the same id finds
    // nothing.
    auto slot = it->second;
    pending_.erase(it);
    {
        // Lock order is the pending table first, then the slot. Code that holds a slot's mutex
        // must release it before taking pending_mutex_.
        std::lock_guard slot_lock(slot->mutex);
        slot->answer = std::move(response);
    }
    slot->ready.notify_all();
}

// Builds the callbacks for one connection. They share `id`, which is empty until on_open fills it,
// and each holds `self`, so the state lives as long as the handler does.
net::WebSocketHandler BrowserBridgeState::client_socket(std::shared_ptr<BrowserBridgeState> self) {
    auto id = std::make_shared<std::string>();
    net::WebSocketHandler handler;
    handler.max_message_size = kClientMessageLimit;
    handler.on_open = [self, id](std::shared_ptr<net::WebSocketSender> sender) {
        *id = next_bridge_id();
        const auto now = static_cast<std::uint64_t>(now_ms());
        {
            std::lock_guard lock(self->clients_mutex_);
            self->clients_[*id] = Client{std::move(sender), now};
        }
        log()->info("browser-bridge: client connected client={}", *id);
    };
    handler.on_message = [self, id](net::WebSocketMessage message) {
        // Envelopes are JSON text, so binary frames are ignored.
        if (message.binary) return;
        auto envelope = browser_bridge::read_envelope(message.data);
        if (!envelope) {
            // The message can quote text the client sent, such as an unknown type, so control
            // characters are escaped to keep it on one log line. The connection stays open after a
            // bad envelope.
            log()->warn("browser-bridge: bad envelope: {}", base::escape_control_chars(envelope.error().message));
            return;
        }
        // Responses are settled and events are only logged, heartbeats not even that. A request
        // arriving from a client matches neither branch and is dropped.
        if (auto* response = std::get_if<browser_bridge::Response>(&*envelope)) {
            self->answer(*id, std::move(*response));
        } else if (auto* event = std::get_if<browser_bridge::Event>(&*envelope);
                   event && event->topic != "transport:heartbeat") {
            log()->debug("browser-bridge event topic={}", base::escape_control_chars(event->topic));
        }
    };
    handler.on_close = [self, id](std::uint16_t, std::string) {
        {
            std::lock_guard lock(self->clients_mutex_);
            self->clients_.erase(*id);
        }
        log()->info("browser-bridge: client disconnected client={}", *id);
    };
    return handler;
}

Json BrowserBridgeState::clients() const {
    Json list = Json::array();
    std::lock_guard lock(clients_mutex_);
    for (const auto& [id, client] : clients_)
        list.push_back(Json{{"connected_at_ms", client.connected_at_ms}, {"id", id}});
    return Json{{"clients", std::move(list)}};
}

// Expects a body that SendBody::read has accepted: at() and get() throw on a missing `kind` or a
// wrong type. Blocks the calling thread until an answer comes or the wait ends.
net::Response BrowserBridgeState::send(const Json& body) {
    browser_bridge::Request request;
    request.kind = body.at("kind").get<std::string>();
    request.payload = body.value("payload", Json(nullptr));
    request.target =
        body.contains("target") && !body["target"].is_null() ? body["target"].get<std::string>() : "content";
    if (body.contains("tabId") && !body["tabId"].is_null()) request.tab_id = body["tabId"].get<std::int64_t>();
    // An absent or null timeout gives 15 seconds, and a larger one is cut to the cap: 900000
    // becomes 600000, which a timeout then reports as "600s".
    std::uint64_t wait_ms = kDefaultWaitMs;
    if (body.contains("timeoutMs") && !body["timeoutMs"].is_null())
        wait_ms = std::min(body["timeoutMs"].get<std::uint64_t>(), kMaxWaitMs);
    request.id = next_bridge_id();
    const std::string text = browser_bridge::write_envelope(request);

    std::shared_ptr<net::WebSocketSender> sender;
    auto slot = std::make_shared<Slot>();
    {
        // Held only while the client is chosen. The copied sender pointer stays valid if the
        // client disconnects afterwards, and neither the send nor the wait holds up other
        // connections.
        std::lock_guard lock(clients_mutex_);
        if (body.contains("clientId") && !body["clientId"].is_null()) {
            const std::string wanted = body["clientId"].get<std::string>();
            auto it = clients_.find(wanted);
            if (it == clients_.end()) return bridge_error(404, "unknown client: " + wanted);
            sender = it->second.sender;
            // Records who was asked, because answer() accepts a response only from this client.
            slot->client = it->first;
        } else {
            if (clients_.empty()) return bridge_error(503, "no extension connected");
            // With no client named, the request goes to whichever entry the table lists first.
            sender = clients_.begin()->second.sender;
            slot->client = clients_.begin()->first;
        }
    }
    {
        // Filed before sending, since an answer can arrive before send_text returns and would be
        // dropped if its id were not yet known.
        std::lock_guard lock(pending_mutex_);
        pending_[request.id] = slot;
    }
    // Used on the two failure paths only; on success answer() has already removed the entry.
    const auto forget = [&] {
        std::lock_guard lock(pending_mutex_);
        pending_.erase(request.id);
    };
    if (!sender->send_text(text)) {
        forget();
        return bridge_error(500, "send to client failed");
    }
    std::unique_lock slot_lock(slot->mutex);
    // The predicate is tested before sleeping, so an answer that came before this point is not
    // missed, and a spurious wake-up does not end the wait.
    if (!slot->ready.wait_for(slot_lock, std::chrono::milliseconds(wait_ms),
                              [&] { return slot->answer.has_value(); })) {
        // Released before forget() takes pending_mutex_: answer() locks the two in the opposite
        // order, and holding both here could deadlock.
        slot_lock.unlock();
        forget();
        return bridge_error(504,
                            "timed out after " + browser_bridge::duration_text(std::chrono::milliseconds(wait_ms)));
    }
    const auto& answer = *slot->answer;
    Json out = Json::object();
    if (answer.error) out["error"] = *answer.error;
    out["id"] = answer.id;
    out["ok"] = answer.ok;
    if (answer.payload) out["payload"] = *answer.payload;
    out["v"] = answer.v;
    // An answer with `ok` false is still passed on as a normal reply; the error statuses above are
    // for failures of the bridge itself.
    return net::Response::json(out);
}

namespace {

// The members of a send body that are checked before it goes to the page,
// in the order they are checked; the body itself goes on as it came
// (payload any value).
struct SendChecks {
    std::string kind;
    std::optional<std::string> target;
    std::optional<std::int64_t> tab_id;
    std::optional<std::string> client_id;
    std::optional<std::uint64_t> timeout_ms;
};

struct SendBody {
    Json value;
    static Result<SendBody> read(std::string_view text);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::SendChecks> {
    using R = server::SendChecks;
    // Names the body, not SendChecks, so that refusals speak of the type the caller sent.
    static constexpr std::string_view expecting = "struct SendBody";
    static constexpr std::array fields{
        field<&R::kind>("kind", Req),          field<&R::target>("target", Opt),        field<&R::tab_id>("tabId", Opt),
        field<&R::client_id>("clientId", Opt), field<&R::timeout_ms>("timeoutMs", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

Result<SendBody> SendBody::read(std::string_view text) {
    // Lists `payload` as well, which the form above leaves out because it is not checked for type.
    static constexpr std::string_view kMembers[] = {"kind", "payload", "target", "tabId", "clientId", "timeoutMs"};
    auto json = QV_TRY(base::read_record(text, kMembers, "struct SendBody"));
    // Run only for its refusals: the typed values are discarded and the JSON itself is handed on,
    // which is what lets send() read members without checking types again.
    QV_TRY(base::form::read_members<SendChecks>(json));
    return SendBody{std::move(json)};
}

}  // namespace

void register_browser_bridge_routes(Routes& routes) {
    // The state is captured by reference, so it must outlive the routes. The bridge is passed to
    // its own method as a shared pointer for the callbacks to keep.
    routes.raw("GET", "/bridge/ws", [&state = routes.state()](net::Request& request) {
        return net::websocket_upgrade(request, state.browser_bridge->client_socket(state.browser_bridge));
    });
    routes.get("/bridge/clients", [](AppState& state, net::Request&) -> RouteResult {
        return net::Response::json(state.browser_bridge->clients());
    });
    routes.post("/bridge/send", [](AppState& state, net::Request& request) -> RouteResult {
        auto body = QV_TRY(read_json_body<SendBody>(request));
        return state.browser_bridge->send(body.value);
    });
}

}  // namespace quorvane::server
