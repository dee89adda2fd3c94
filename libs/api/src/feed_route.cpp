// GET /events: the change feed after a sequence number, filtered by the read
// rules, as a long poll of at most 30 seconds. A waiting request is parked:
// it holds no thread and no engine lock; the next change reads the feed
// again on the blocking pool (after identifying the caller again: its
// session may have ended meanwhile), and the wait ends at its deadline, when
// its client goes away or when the engine is gone.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "quorvane/api/service.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/net/parked.hpp"

namespace quorvane::api {

namespace {

ApiFailure bad_query(std::string message) {
    return ApiFailure{400, "bad_query", std::move(message), std::nullopt, std::nullopt};
}

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned __int128 n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > max) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

Result<EventsPage> events_since_as(ApiEngine& engine, const Caller& caller, std::int64_t since, std::uint32_t limit,
                                   const std::vector<std::string>& names) {
    if (caller.kind == Caller::Kind::Admin) return engine.events_since(since, limit, names);
    auto snapshot = engine.definition();
    for (const auto& name : names) {
        auto it = snapshot->collections.find(name);
        if (it == snapshot->collections.end()) return std::unexpected(record_no_collection(name));
        const RuleVerdict v = access_rules_for(it->second, AccessOp::Read, caller);
        if (v.kind == RuleVerdict::Kind::SignInFirst) return std::unexpected(record_sign_in_first(v.message));
        if (v.kind == RuleVerdict::Kind::NotAllowed) return std::unexpected(record_not_allowed(v.message));
    }
    EventsPage page = QV_TRY(engine.events_since(since, limit, names));
    std::erase_if(page.events, [&](const ChangeEvent& e) {
        auto it = snapshot->collections.find(e.collection);
        if (it == snapshot->collections.end()) return true;
        const RuleVerdict v = access_rules_for(it->second, AccessOp::Read, caller);
        if (v.kind == RuleVerdict::Kind::Pass) return false;
        if (v.kind != RuleVerdict::Kind::OwnerOnly || !e.record.is_object()) return true;
        auto owner = e.record.find(*it->second.owner);
        return owner == e.record.end() || !owner->is_string() || owner->get<std::string>() != v.owner;
    });
    return page;
}

// What a follower asked for, kept while it waits for a change.
struct Follower {
    std::weak_ptr<ApiEngine> engine;
    // The headers that say who the caller is: identified again at every
    // wake-up, so a session that ended meanwhile reads nothing more.
    net::Headers credentials;
    Caller caller;
    std::int64_t since = 0;
    std::uint32_t limit = 100;
    std::vector<std::string> names;
    std::chrono::steady_clock::time_point deadline;
};

// The answer of a follower that waited in vain: nothing after `since`.
net::Response nothing_new(std::int64_t since) {
    EventsPage page;
    page.last = since;
    return net::Response::json(events_page_json(page));
}

// Reads the feed for `follower`: its answer, or none when there is nothing
// yet and the deadline is still ahead (`follower.since` then moved on).
std::optional<net::Response> read_feed(ApiEngine& engine, Follower& follower) {
    while (true) {
        auto read = run_blocking(
            [&] { return events_since_as(engine, follower.caller, follower.since, follower.limit, follower.names); });
        if (!read) return api_error_response(read.error());
        if (!*read) return api_error_response(failure_of(read->error()));
        EventsPage page = std::move(**read);
        if (!page.events.empty() || page.missed || std::chrono::steady_clock::now() >= follower.deadline)
            return net::Response::json(events_page_json(page));
        follower.since = page.last;
        if (!page.more) return std::nullopt;
    }
}

void wait_for_change(const std::shared_ptr<Follower>& follower, const std::shared_ptr<net::ParkedReply>& reply,
                     std::uint64_t seen);

// A change came (or the engine closed): read again on the pool, answer or wait on.
void on_change(const std::shared_ptr<Follower>& follower, const std::weak_ptr<net::ParkedReply>& weak) {
    net::spawn_blocking([follower, weak] {
        auto reply = weak.lock();
        if (!reply || reply->ended()) return;
        auto engine = follower->engine.lock();
        if (!engine || engine->change_signal().closed()) {
            reply->answer(nothing_new(follower->since));
            return;
        }
        // Taken before the read, so a change during it is not missed.
        const std::uint64_t seen = engine->change_signal().value();
        auto caller = identify_caller(*engine, follower->credentials);
        if (!caller) {
            reply->answer(api_error_response(caller.error()));
            return;
        }
        follower->caller = std::move(*caller);
        if (auto answer = read_feed(*engine, *follower)) {
            reply->answer(std::move(*answer));
            return;
        }
        reply->set_fallback(nothing_new(follower->since));
        wait_for_change(follower, reply, seen);
    });
}

void wait_for_change(const std::shared_ptr<Follower>& follower, const std::shared_ptr<net::ParkedReply>& reply,
                     std::uint64_t seen) {
    auto engine = follower->engine.lock();
    if (!engine) {
        reply->answer(nothing_new(follower->since));
        return;
    }
    std::weak_ptr<net::ParkedReply> weak = reply;
    engine->change_signal().when_past(seen, weak, [follower, weak] { on_change(follower, weak); });
}

net::Response feed(const std::shared_ptr<ApiEngine>& shared_engine, net::Request& request) {
    ApiEngine& engine = *shared_engine;
    // Taken before the caller is identified and before the first read: a
    // sign-out or a change from here on wakes the wait, never lost between.
    ChangeSignal& signal = engine.change_signal();
    const std::uint64_t seen = signal.value();
    auto caller = identify_caller(engine, request.headers);
    if (!caller) return api_error_response(caller.error());
    std::optional<std::string> since_text, limit_text, collection_text, wait_text;
    for (const auto& [name, value] : request.query) {
        if (name == "since")
            since_text = value;
        else if (name == "limit")
            limit_text = value;
        else if (name == "collection")
            collection_text = value;
        else if (name == "wait")
            wait_text = value;
        else
            return api_error_response(bad_query(
                "\"" + name + "\" is not something the feed reads; it takes since, limit, collection and wait"));
    }
    std::uint32_t limit = 100;
    if (limit_text) {
        auto n = whole_number(*limit_text, 4294967295u);
        if (!n || *n == 0)
            return api_error_response(bad_query("limit must be a whole number from 1, not \"" + *limit_text + "\""));
        limit = static_cast<std::uint32_t>(*n);
    }
    double wait_seconds = 0;
    if (wait_text) {
        const std::string text(*wait_text);
        char* end = nullptr;
        const double w = text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos
                             ? std::nan("")
                             : std::strtod(text.c_str(), &end);
        if (std::isnan(w) || end != text.c_str() + text.size() || !(w >= 0) || std::isinf(w))
            return api_error_response(bad_query("wait is a number of seconds, not \"" + text + "\""));
        wait_seconds = std::min(w, 30.0);
    }
    std::vector<std::string> names;
    if (collection_text) {
        std::size_t start = 0;
        while (start <= collection_text->size()) {
            const auto comma = collection_text->find(',', start);
            const std::string_view piece = base::trim_unicode_whitespace(
                std::string_view(*collection_text)
                    .substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!piece.empty()) names.emplace_back(piece);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    std::int64_t since = 0;
    if (since_text) {
        if (*since_text == "now") {
            since = engine.last_event_seq();
        } else if (auto n = whole_number(*since_text, 18446744073709551615u)) {
            // Sequence numbers are signed 64-bit: a larger one lies past every
            // change there can be, never before the first.
            since = static_cast<std::int64_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::int64_t>::max()));
        } else {
            return api_error_response(
                bad_query("since is the number of the last change you saw, or \"now\"; not \"" + *since_text + "\""));
        }
    }
    auto follower = std::make_shared<Follower>();
    follower->engine = shared_engine;
    for (const char* name : {"x-admin-key", "Authorization"})
        if (auto value = request.headers.get(name)) follower->credentials.set(name, std::string(*value));
    follower->caller = std::move(*caller);
    follower->since = since;
    follower->limit = limit;
    follower->names = std::move(names);
    follower->deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait_seconds));
    if (auto answer = read_feed(engine, *follower)) return std::move(*answer);
    if (signal.closed()) return nothing_new(follower->since);
    auto reply = net::ParkedReply::create(follower->deadline, nothing_new(follower->since));
    wait_for_change(follower, reply, seen);
    return net::Response::park(std::move(reply));
}

}  // namespace

void add_feed_route(net::Router& router, const std::shared_ptr<ApiEngine>& engine) {
    router.get("/events", [engine](net::Request& request) { return feed(engine, request); });
}

}  // namespace quorvane::api
