/*
 * Relays JSON envelopes between websocket peers that have each claimed an address. A socket's
 * callbacks lead into on_text, which decodes a frame, insists on a hello first and then hands
 * requests, responses, events and cancels to their route. An accepted request leaves an entry in
 * pending_, which a response, a cancel, a timeout or the departure of either peer removes. The
 * entry points that can send take mutex_ and finish with drop_overflowed, while the helpers
 * between them expect the lock to be held. A second thread waits on timers_ under timer_mutex_ and
 * calls timed_out.
 */
#include "quorvane/server/bifrost/hub.hpp"
#include "quorvane/server/common/clock.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/net/websocket_queue.hpp"

namespace quorvane::server {
namespace {

using namespace bifrost;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxFrame = 16'777'216;
constexpr std::size_t kOutboxFrames = 256;
// Beside the frame count: 256 frames of the largest size would hold 4 GiB
// for a peer that never reads.
constexpr std::size_t kOutboxBytes = 64 * 1024 * 1024;
constexpr std::size_t kSocketMessageLimit = 33'554'432;
constexpr auto kSilenceLimit = std::chrono::seconds(60);
constexpr std::uint64_t kDefaultTimeoutMs = 30'000;
constexpr std::uint64_t kMaxTimeoutMs = 600'000;

auto log() { return base::logger("quorvane_server::modules::bifrost::hub"); }

// 30, 600, 0.001, 1.5
std::string seconds_text(std::chrono::milliseconds ms) {
    // The fraction is padded to three digits, then trimmed: 1500 gives 1.500 and then 1.5, while
    // 30000 gives 30.000 and then 30. The point stops the zero trimming, so the zeros of 600
    // survive.
    std::string text = fmt::format("{}.{:03}", ms.count() / 1000, ms.count() % 1000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string joined_methods(const std::vector<Offer>& offers) {
    std::string out;
    for (const auto& offer : offers) out += (out.empty() ? "" : ", ") + offer.method;
    return out;
}

}  // namespace

HubState::HubState() : timer_thread_([this] { timer_loop(); }) {}

HubState::~HubState() {
    {
        // Set under the mutex, so the loop cannot check stopping_, miss the change and then sleep
        // through the notification. Deadlines still waiting are dropped without an answer.
        std::lock_guard lock(timer_mutex_);
        stopping_ = true;
    }
    timer_cv_.notify_all();
    timer_thread_.join();
}

std::string HubState::next_id() { return "h-" + std::to_string(envelopes_.fetch_add(1)); }

std::uint64_t HubState::connect(std::shared_ptr<net::WebSocketSender> sender) {
    std::lock_guard lock(mutex_);
    const std::uint64_t conn = ++next_conn_;
    peers_[conn].sender = std::move(sender);
    return conn;
}

// Encodes and queues one envelope, with mutex_ held by the caller. An unknown connection is
// skipped silently, which peer_left relies on when it settles the requests of a peer it has
// already taken out.
void HubState::deliver(std::uint64_t conn, const Envelope& envelope) {
    auto it = peers_.find(conn);
    if (it == peers_.end()) return;
    auto& sender = *it->second.sender;
    std::string frame = encode_envelope(envelope);
    // Either limit is enough: with 60 MiB queued a frame of 4 MiB still fits and one of 5 MiB does
    // not, and at 256 waiting frames even a tiny one is turned away.
    if (sender.queued_frames() >= kOutboxFrames || net::queued_bytes(sender) + frame.size() > kOutboxBytes) {
        log()->warn("bifrost: outbox full, letting the peer go peer={}", it->second.address.value_or(""));
        // The peer is only noted here, because callers may be holding references into peers_ or
        // walking pending_. drop_overflowed removes it later, and a connection noted twice does no
        // harm, since peer_left ignores one that is gone.
        to_drop_.push_back(conn);
        return;
    }
    (void)sender.send_text(std::move(frame));
}

void HubState::refuse(std::uint64_t conn, const std::string& re, std::string code, std::string message) {
    auto it = peers_.find(conn);
    std::optional<std::string> to = it != peers_.end() ? it->second.address : std::nullopt;
    deliver(conn, hub_error_response(next_id(), "hub", to, re.empty() ? std::nullopt : std::optional(re),
                                     EnvelopeErrorBody{std::move(code), std::move(message)}));
}

void HubState::publish(const Envelope& envelope, const std::set<std::uint64_t>& leave_out) {
    // Patterns are matched against sender and method together, so an event progress from cli:3 has
    // the subject cli:3/progress.
    const std::string subject = envelope.from.value_or("") + "/" + envelope.method.value_or("");
    std::vector<std::uint64_t> targets;
    for (const auto& [conn, peer] : peers_) {
        if (!peer.address || leave_out.contains(conn)) continue;
        if (std::any_of(peer.subscriptions.begin(), peer.subscriptions.end(),
                        [&](const std::string& pattern) { return glob_match(pattern, subject); }))
            targets.push_back(conn);
    }
    for (auto conn : targets) deliver(conn, envelope);
}

Json HubState::peer_list_locked() const {
    std::vector<std::pair<std::string, Json>> rows;
    for (const auto& [conn, peer] : peers_) {
        if (!peer.address) continue;
        Json info = Json::object();
        if (peer.about) info["about"] = *peer.about;
        info["address"] = *peer.address;
        Json offers = Json::array();
        for (const auto& offer : peer.offers) offers.push_back(to_json(offer));
        info["offers"] = std::move(offers);
        info["since"] = peer.since;
        rows.emplace_back(*peer.address, std::move(info));
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::array();
    for (auto& [address, info] : rows) out.push_back(std::move(info));
    return out;
}

Json HubState::peer_list() {
    std::lock_guard lock(mutex_);
    return peer_list_locked();
}

// The checks all come before the first change to the peer, so a refused hello leaves it without an
// address and free to try again.
void HubState::hello(std::uint64_t conn, const Envelope& request) {
    auto parsed = read_hello(request.payload);
    if (!parsed) return refuse(conn, request.id, "bad_request", "hello's payload: " + parsed.error().message);
    std::string address;
    if (parsed->address) {
        address = *parsed->address;
        if (!is_bifrost_address(address))
            return refuse(conn, request.id, "bad_request",
                          address + " is not an address: <kind>:<name>, lowercase, a-z 0-9 . _ -");
    } else {
        // The next number no peer holds: one may have taken "cli:<n>" by name.
        do {
            // With next_cli_ at 4 and cli:5 taken by name, the loop tries cli:5 and then settles
            // on cli:6.
            address = "cli:" + std::to_string(++next_cli_);
        } while (addresses_.contains(address));
    }
    if (addresses_.contains(address))
        return refuse(conn, request.id, "taken", address + " is held by another connection");
    std::set<std::string> seen;
    for (const auto& offer : parsed->offers) {
        if (offer.method.empty() || !seen.insert(offer.method).second)
            return refuse(conn, request.id, "bad_request", "offers: " + offer.method + " is empty or offered twice");
    }
    Peer& peer = peers_.at(conn);
    peer.address = address;
    peer.about = parsed->about;
    peer.offers = parsed->offers;
    peer.since = static_cast<std::uint64_t>(now_ms());
    addresses_[address] = conn;
    log()->info("bifrost: peer joined peer={}", address);
    deliver(conn, hub_ok_response(next_id(), "hub", address, request.id, Json{{"address", address}}));
    Json offers = Json::array();
    for (const auto& offer : peer.offers) offers.push_back(to_json(offer));
    Json joined = Json::object();
    joined["about"] = peer.about ? Json(*peer.about) : Json(nullptr);
    joined["address"] = address;
    joined["offers"] = std::move(offers);
    joined["since"] = peer.since;
    publish(hub_event(next_id(), "hub", "peer.joined", std::move(joined)), {conn});
}

void HubState::hub_method(std::uint64_t conn, const Envelope& request) {
    Peer& peer = peers_.at(conn);
    const std::string address = *peer.address;
    const std::string method = request.method.value_or("");
    if (method == "peers") {
        return deliver(conn, hub_ok_response(next_id(), "hub", address, request.id, peer_list_locked()));
    }
    if (method == "sub" || method == "unsub") {
        auto pattern = read_pattern(request.payload);
        if (!pattern || pattern->empty()) return refuse(conn, request.id, "bad_request", method + " needs { pattern }");
        auto& subs = peer.subscriptions;
        if (method == "sub") {
            // Subscribing twice keeps one entry, so a single unsub ends it. An unsub for a pattern
            // that was not there is still answered with ok.
            if (std::find(subs.begin(), subs.end(), *pattern) == subs.end()) subs.push_back(*pattern);
        } else {
            std::erase(subs, *pattern);
        }
        return deliver(conn, hub_ok_response(next_id(), "hub", address, request.id, Json{{"ok", true}}));
    }
    if (method == "hello") return refuse(conn, request.id, "bad_request", "you already said hello as " + address);
    refuse(conn, request.id, "no_method", "the hub offers hello, peers, sub and unsub, not " + method);
}

void HubState::route_request(std::uint64_t conn, Envelope request) {
    const std::string asker = *peers_.at(conn).address;
    if (request.id.empty()) return refuse(conn, "", "bad_request", "a request needs an id");
    if (!request.to || !request.method) return refuse(conn, request.id, "bad_request", "a request needs to and method");
    auto holder = addresses_.find(*request.to);
    if (holder == addresses_.end()) return refuse(conn, request.id, "offline", "nobody holds " + *request.to);
    const Peer& addressee = peers_.at(holder->second);
    auto offer = std::find_if(addressee.offers.begin(), addressee.offers.end(),
                              [&](const Offer& o) { return o.method == *request.method; });
    if (offer == addressee.offers.end()) {
        if (addressee.offers.empty()) return refuse(conn, request.id, "no_method", *request.to + " offers nothing");
        return refuse(conn, request.id, "no_method",
                      *request.to + " offers " + joined_methods(addressee.offers) + ", not " + *request.method);
    }
    // The key joins the addressee's connection with the asker's id. The same id may be under way
    // to two addressees at once, but not twice to one, even from different askers, since a
    // response is matched by these two values alone.
    const PendingKey key{holder->second, request.id};
    if (pending_.contains(key))
        return refuse(conn, request.id, "bad_request",
                      "request " + request.id + " is already on its way to " + *request.to);
    // The request's own timeout wins over the offer's, and that over the default of 30 seconds.
    // The clamp turns 0 into 1 ms and 900000 into 600000.
    std::uint64_t ms = request.timeout_ms ? *request.timeout_ms : offer->timeout_ms.value_or(kDefaultTimeoutMs);
    ms = std::clamp<std::uint64_t>(ms, 1, kMaxTimeoutMs);
    // A fresh number tells apart two requests that use the same key one after the other. An
    // answered request's timer stays in timers_ until it is due, and without the number it could
    // end a later request early.
    const std::uint64_t timer = ++next_timer_;
    pending_[key] = Pending{asker, *request.to, *request.method, conn, timer};
    {
        // Taken while mutex_ is held, so the order is mutex_ first, then timer_mutex_. The timer
        // thread must therefore not hold timer_mutex_ when it asks for mutex_.
        std::lock_guard lock(timer_mutex_);
        timers_.emplace(Clock::now() + std::chrono::milliseconds(ms),
                        std::make_tuple(key, timer, std::chrono::milliseconds(ms)));
    }
    timer_cv_.notify_all();
    request.from = asker;
    // The entry is in place before the request goes out. If the addressee's outbox is full,
    // dropping that peer finds the entry and answers the asker with peer_gone.
    deliver(holder->second, request);
}

void HubState::route_response(std::uint64_t conn, Envelope response) {
    const std::string responder = *peers_.at(conn).address;
    if (!response.re) {
        log()->debug("bifrost: a response without re, dropped peer={}", responder);
        return;
    }
    // Looked up under the responder's own connection, so a peer can settle only requests that were
    // sent to it. A response that comes after a timeout or a cancel finds no entry and is dropped.
    auto it = pending_.find({conn, *response.re});
    if (it == pending_.end()) return;
    const Pending pending = it->second;
    pending_.erase(it);
    response.from = responder;
    response.to = pending.asker_address;
    // Without ok the outcome follows from error: present means refused, absent means success. A
    // refusal that names no error gets one filled in below, so the asker has a reason to show.
    if (!response.ok) response.ok = !response.error.has_value();
    if (!*response.ok && !response.error)
        response.error = EnvelopeErrorBody{"failed", responder + " refused without saying why"};
    deliver(pending.asker_conn, response);
}

void HubState::route_event(std::uint64_t conn, Envelope event) {
    const std::string sender = *peers_.at(conn).address;
    if (!event.method) {
        log()->debug("bifrost: an event without a method, dropped peer={}", sender);
        return;
    }
    event.from = sender;
    std::set<std::uint64_t> leave_out{conn};
    std::optional<std::uint64_t> target;
    // An event that names a pending request goes to its asker, ahead of any address in to. The
    // entry stays, so a peer can send many such events before its response.
    if (event.re) {
        if (auto it = pending_.find({conn, *event.re}); it != pending_.end()) {
            event.to = it->second.asker_address;
            target = it->second.asker_conn;
        }
    }
    if (!target && event.to) {
        if (auto holder = addresses_.find(*event.to); holder != addresses_.end()) target = holder->second;
    }
    if (target) {
        deliver(*target, event);
        leave_out.insert(*target);
    }
    publish(event, leave_out);
}

void HubState::route_cancel(std::uint64_t conn, const Envelope& cancel) {
    const std::string canceller = *peers_.at(conn).address;
    if (!cancel.to || !cancel.re) {
        log()->debug("bifrost: a cancel without to and re, dropped peer={}", canceller);
        return;
    }
    auto holder = addresses_.find(*cancel.to);
    if (holder == addresses_.end()) return;
    auto it = pending_.find({holder->second, *cancel.re});
    // Only the connection that asked may cancel. For others the cancel is ignored, just as for a
    // request already settled.
    if (it == pending_.end() || it->second.asker_conn != conn) return;
    const Pending pending = it->second;
    pending_.erase(it);
    deliver(holder->second, hub_cancel(next_id(), canceller, *cancel.to, *cancel.re));
    refuse(conn, *cancel.re, "cancelled", "you cancelled " + pending.method + " to " + *cancel.to);
}

void HubState::peer_left(std::uint64_t conn) {
    auto it = peers_.find(conn);
    if (it == peers_.end()) return;
    // Moved out and erased first, so nothing below can send to the departing peer. The local copy
    // keeps its sender for the close at the end.
    Peer peer = std::move(it->second);
    peers_.erase(it);
    if (peer.address) {
        if (auto a = addresses_.find(*peer.address); a != addresses_.end() && a->second == conn) addresses_.erase(a);
    }
    for (auto p = pending_.begin(); p != pending_.end();) {
        const auto [addressee, id] = p->first;
        if (addressee != conn && p->second.asker_conn != conn) {
            ++p;
            continue;
        }
        const Pending pending = p->second;
        p = pending_.erase(p);
        // When the addressee is lost, the asker is told peer_gone; when the asker is lost, the
        // addressee is told to stop. A peer that asked itself falls in the first case, and its
        // answer goes nowhere.
        if (addressee == conn) {
            refuse(pending.asker_conn, id, "peer_gone", pending.to + " left before it answered " + pending.method);
        } else if (auto a = peers_.find(addressee); a != peers_.end() && a->second.address) {
            deliver(addressee, hub_cancel(next_id(), pending.asker_address, *a->second.address, id));
        }
    }
    if (peer.address) {
        log()->info("bifrost: peer left peer={}", *peer.address);
        publish(hub_event(next_id(), "hub", "peer.left", Json{{"address", *peer.address}}), {});
    }
    peer.sender->close();
}

void HubState::drop_overflowed() {
    // Removing a peer sends cancels and a peer.left event, which may overflow further peers and
    // add to the list while it is being emptied.
    while (!to_drop_.empty()) {
        const std::uint64_t conn = to_drop_.back();
        to_drop_.pop_back();
        peer_left(conn);
    }
}

void HubState::on_text(std::uint64_t conn, const std::string& text) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(conn);
    if (it == peers_.end()) return;
    // Decoded before the size check, so that the too_large answer can carry the envelope's id when
    // the frame is readable.
    auto envelope = decode_envelope(text);
    if (text.size() > kMaxFrame) {
        refuse(conn, envelope ? envelope->id : "", "too_large", "a frame may be 16 MB at most");
    } else if (!envelope) {
        refuse(conn, "", "bad_request", "not a Rerediv envelope: " + envelope.error().message);
    } else if (envelope->v != 1) {
        refuse(conn, envelope->id, "bad_request", "this hub speaks version 1, not " + std::to_string(envelope->v));
    } else if (!it->second.address) {
        // Until hello succeeds this is the only request let through, which is what allows the
        // routes to read the peer's address unchecked.
        if (envelope->kind == EnvelopeKind::Request && envelope->to == "hub" && envelope->method == "hello")
            hello(conn, *envelope);
        else
            refuse(conn, envelope->id, "bad_request", "say hello to the hub first");
    } else {
        switch (envelope->kind) {
            case EnvelopeKind::Response: route_response(conn, std::move(*envelope)); break;
            case EnvelopeKind::Event: route_event(conn, std::move(*envelope)); break;
            case EnvelopeKind::Cancel: route_cancel(conn, *envelope); break;
            case EnvelopeKind::Request:
                if (envelope->to == "hub")
                    hub_method(conn, *envelope);
                else
                    route_request(conn, std::move(*envelope));
                break;
        }
    }
    drop_overflowed();
}

void HubState::on_binary(std::uint64_t conn) {
    std::lock_guard lock(mutex_);
    if (!peers_.contains(conn)) return;
    refuse(conn, "", "bad_request", "Rerediv frames are JSON text, not binary");
    drop_overflowed();
}

void HubState::disconnect(std::uint64_t conn) {
    std::lock_guard lock(mutex_);
    peer_left(conn);
    drop_overflowed();
}

void HubState::timed_out(PendingKey key, std::uint64_t timer, std::chrono::milliseconds after) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(key);
    // A missing entry means the request is already settled; a different timer number means the key
    // now belongs to a later request.
    if (it == pending_.end() || it->second.timer != timer) return;
    const Pending pending = it->second;
    pending_.erase(it);
    refuse(pending.asker_conn, key.second, "timeout",
           pending.to + " did not answer " + pending.method + " within " + seconds_text(after) + " s");
    if (auto a = peers_.find(key.first); a != peers_.end() && a->second.address)
        deliver(key.first, hub_cancel(next_id(), pending.asker_address, *a->second.address, key.second));
    drop_overflowed();
}

void HubState::timer_loop() {
    std::unique_lock lock(timer_mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            timer_cv_.wait(lock);
            continue;
        }
        const auto when = timers_.begin()->first;
        if (Clock::now() < when) {
            timer_cv_.wait_until(lock, when);
            continue;
        }
        auto [key, timer, after] = timers_.begin()->second;
        timers_.erase(timers_.begin());
        // timed_out takes mutex_, and route_request takes timer_mutex_ while holding mutex_.
        // Keeping this lock across the call could deadlock the two threads.
        lock.unlock();
        timed_out(key, timer, after);
        lock.lock();
    }
}

net::WebSocketHandler HubState::socket(std::shared_ptr<HubState> hub) {
    // One number shared by the three callbacks and filled in by on_open. Each callback also holds
    // the hub, which keeps it alive as long as the handler exists.
    auto conn = std::make_shared<std::uint64_t>(0);
    net::WebSocketHandler handler;
    handler.max_message_size = kSocketMessageLimit;
    handler.silence_limit = kSilenceLimit;
    handler.on_open = [hub, conn](std::shared_ptr<net::WebSocketSender> sender) {
        *conn = hub->connect(std::move(sender));
    };
    handler.on_message = [hub, conn](net::WebSocketMessage message) {
        if (message.binary)
            hub->on_binary(*conn);
        else
            hub->on_text(*conn, message.data);
    };
    handler.on_close = [hub, conn](std::uint16_t, std::string reason) {
        if (reason == "silent") log()->info("bifrost: a socket silent for 60s, letting it go conn={}", *conn);
        hub->disconnect(*conn);
    };
    return handler;
}

void register_bifrost_routes(Routes& routes) {
    routes.raw("GET", "/api/bifrost/ws", [&state = routes.state()](net::Request& request) {
        return net::websocket_upgrade(request, HubState::socket(state.hub));
    });
    routes.get("/api/bifrost/peers", [](AppState& state, net::Request&) -> RouteResult {
        return net::Response::json(nlohmann::json{{"peers", state.hub->peer_list()}});
    });
}

}  // namespace quorvane::server
