/*
 * Keeps a long-lived listening request open to the remote service, forwards the model calls that
 * arrive on it to permitted local or custom targets, and streams the answers back. run_model_relay
 * reopens the line in a loop. listen_once cuts its bytes into frames, and handle_frame parses them
 * and queues the calls on CallQueue. A worker then runs relay_call, which reads the target on a
 * second thread and uploads on its own, with an AnswerPipe between them. Lines and calls belong to
 * the account token that opened the line and are dropped once that token is no longer current.
 */
#include "quorvane/relay/model_relay.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/blocking_pool.hpp"

namespace quorvane::relay {

namespace {

auto log() { return base::logger("quorvane_server::modules::model_relay"); }

constexpr std::chrono::seconds kFirstBackoff{2};
constexpr std::chrono::seconds kLongestBackoff{60};
// Calls that wait for one of the running slots; past this many the remote is
// told at once that the call could not be taken.
constexpr std::size_t kMostWaitingCalls = 256;
// A line that ends at once without a call is reopened after a pause that
// doubles while that goes on, so a remote that answers and closes at once is
// not asked hundreds of times a second.
constexpr std::chrono::milliseconds kFirstQuietPause{250};
constexpr std::chrono::milliseconds kLongestQuietPause{10'000};
constexpr std::chrono::seconds kEndsAtOnce{1};

std::string escape(std::string_view text) { return base::escape_control_chars(text); }

// Accepts tab and printable ASCII. This keeps CR and LF out, which would otherwise end the header
// and begin another. An empty value passes.
bool header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// At most `workers` calls run at once, each on a worker thread; up to `most`
// more wait their turn. Workers start as calls come and end when none wait.
class CallQueue {
public:
    using Job = std::function<void()>;
    // At least one worker is allowed, since with zero the queued jobs would wait forever.
    CallQueue(std::size_t workers, std::size_t most) : workers_(std::max<std::size_t>(workers, 1)), most_(most) {}

    // False when `most` calls already wait.
    bool push(Job job) {
        std::lock_guard lock(mutex_);
        // Only waiting jobs count here, not running ones: with 4 workers busy and `most` at 256,
        // up to 260 calls are held in all.
        if (waiting_.size() >= most_) return false;
        waiting_.push_back(std::move(job));
        // A thread is added only below the limit; otherwise a running worker takes the job when it
        // comes back to the queue.
        if (running_ < workers_) {
            ++running_;
            // The detached thread holds a bare `this`, so the queue must outlive its workers. It
            // does because run_model_relay keeps Shared and loops without returning.
            std::thread([this] {
                ::pthread_setname_np(::pthread_self(), "relay-call");
                work();
            }).detach();
        }
        return true;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (!waiting_.empty()) {
            Job job = std::move(waiting_.front());
            waiting_.pop_front();
            // The lock is released while the job runs, so that other calls can be queued and other
            // workers can go on.
            lock.unlock();
            job();
            lock.lock();
        }
        // Done under the same lock as the last emptiness check. A push therefore comes either
        // before the check, and its job is taken, or after this line, and it starts a new worker;
        // no job is left without one.
        --running_;
    }

    std::mutex mutex_;
    std::deque<Job> waiting_;
    std::size_t running_ = 0;
    const std::size_t workers_;
    const std::size_t most_;
};

struct Shared {
    net::HttpClient client;
    RelaySettings settings;
    // Must stay declared after `settings`: members are initialised in declaration order, and the
    // queue's size is read from the settings member once `s` has been moved into it.
    CallQueue calls;
    Shared(net::ClientOptions options, RelaySettings s)
        : client(std::move(options)), settings(std::move(s)), calls(settings.max_calls, kMostWaitingCalls) {}
};

// Tells the remote service how a call ended when there is no target answer to pass on. A failure
// to deliver this is logged and not retried.
void post_error_answer(const Shared& shared, const std::string& token, const std::string& call_id,
                       std::string_view message, int status) {
    net::ClientRequest answer;
    answer.method = "POST";
    // The call id comes from the remote service, so it is encoded to remain one path segment even
    // if it contains a slash.
    answer.url = core::api_url("/api/v1/model-relay/answer/" + agent_tools::percent_encode(call_id));
    answer.headers.set("authorization", "Bearer " + token);
    answer.headers.set("x-quorvane-relay-status", std::to_string(status));
    answer.headers.set("content-type", "application/json");
    answer.body = relay_error_body(message);
    answer.timeouts = net::Timeouts{std::chrono::seconds(10), shared.settings.call_limit, {}};
    if (auto sent = shared.client.send(answer); !sent)
        log()->warn("[model_relay] call={} error answer failed: {}", escape(call_id), sent.error().message);
}

// The target's answer on its way to the remote service: the forward puts
// pieces in as they arrive, the upload takes them out.
struct AnswerPipe {
    // Bounds the memory of one call: when the upload is slower than the target, the forward waits
    // instead of piling up pieces.
    static constexpr std::size_t kPiecesAhead = 64;

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> status;  // set with the head
    std::string content_type;
    std::deque<std::string> pieces;
    bool ended = false;
    std::optional<std::string> failure;
    // Set once the upload has ended, well or badly; it releases a waiting put.
    bool upload_gone = false;

    // Blocks while 64 pieces wait. False means nobody will take more, and the forward's chunk
    // callback passes that on to end the transfer.
    bool put(std::string piece) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pieces.size() < kPiecesAhead || upload_gone; });
        if (upload_gone) return false;
        pieces.push_back(std::move(piece));
        changed.notify_all();
        return true;
    }
    Result<std::string> take() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !pieces.empty() || ended || failure; });
        // Queued pieces go out before an end or a failure is reported, so what the target sent
        // before breaking off still reaches the service.
        if (!pieces.empty()) {
            std::string piece = std::move(pieces.front());
            pieces.pop_front();
            changed.notify_all();
            return piece;
        }
        // Reported as an error and not as an empty piece, which would look like a normal end of
        // the answer.
        if (failure) return fail(Error::Kind::Io, "reading the target's answer: " + *failure);
        return std::string();
    }
};

void relay_call(const Shared& shared, const std::string& token, RelayCall call) {
    // A call that waited for a thread while the sign-in that brought it
    // ended is not taken.
    if ((shared.settings.account_token ? shared.settings.account_token() : std::nullopt) != token) {
        log()->info("[model_relay] call={} dropped: the sign-in that brought it has ended", escape(call.call_id));
        return;
    }
    std::vector<RelayModel> models;
    // Read anew for each call, so a changed model or key applies from the next call on.
    if (shared.settings.custom_models) models = shared.settings.custom_models();
    auto target =
        check_relay_target(call.target, call.path, shared.settings.local_base, models, shared.settings.local_token);
    // A refused target is not contacted at all; the service gets the refusal sentence with status
    // 403.
    if (!target) {
        log()->warn("[model_relay] call={} refused: {}", escape(call.call_id), escape(target.error().message));
        post_error_answer(shared, token, call.call_id, target.error().message, 403);
        return;
    }
    log()->info("[model_relay] call={} -> {}", escape(call.call_id), escape(relay_target_in_messages(target->url)));

    net::ClientRequest forward;
    forward.method = "POST";
    forward.url = target->url;
    forward.headers.set("content-type", call.content_type.value_or("application/json"));
    forward.body = std::move(call.body);
    for (const auto& [name, value] : call.headers) {
        // Of the call's own headers only the "anthropic-" ones go through, whatever their letter
        // case, and only with plain header text. Something like an authorization header in the
        // call is dropped.
        if (base::to_lower(name).starts_with("anthropic-") && header_text(value)) forward.headers.set(name, value);
    }
    // The key or token headers come from the target check, not from the call, and go in last.
    for (const auto& [name, value] : target->headers) forward.headers.set(name, value);
    forward.timeouts = net::Timeouts{std::chrono::seconds(10), shared.settings.call_limit, {}};

    auto pipe = std::make_shared<AnswerPipe>();
    // `shared` is captured by reference, so this thread must be joined before relay_call returns;
    // both ways out below do that. The pipe is shared because the upload's callback holds it as
    // well.
    std::thread forwarding([&shared, pipe, forward = std::move(forward)] {
        ::pthread_setname_np(::pthread_self(), "relay-forward");
        auto result = shared.client.stream(
            forward, [&](std::string_view chunk) { return pipe->put(std::string(chunk)); },
            [&](int status, const net::Headers& headers) {
                // Waking the waiter at the head, before any body has come, lets the upload start
                // while the target is still producing.
                std::lock_guard lock(pipe->mutex);
                pipe->status = status;
                pipe->content_type = std::string(headers.value_or("content-type", ""));
                pipe->changed.notify_all();
            });
        std::lock_guard lock(pipe->mutex);
        if (result) {
            pipe->ended = true;
        } else if (!pipe->upload_gone) {
            // Recorded only while the upload still runs. After that, the transfer may have ended
            // simply because put returned false, which is no failure of the target.
            pipe->failure = result.error().message;
        }
        pipe->changed.notify_all();
    });

    std::optional<int> status;
    std::string content_type;
    std::optional<std::string> unreached;
    {
        std::unique_lock lock(pipe->mutex);
        // Whichever comes first decides. If the target breaks after its head, the status is
        // already set, so the call takes the upload path and the failure surfaces through take().
        pipe->changed.wait(lock, [&] { return pipe->status || pipe->ended || pipe->failure; });
        status = pipe->status;
        content_type = pipe->content_type;
        if (!status) unreached = pipe->failure.value_or("no answer");
    }
    if (!status) {
        // The thread is already finishing, since only an end or a failure leads here without a
        // status. It still has to be joined, as a joinable std::thread may not be destroyed.
        forwarding.join();
        post_error_answer(
            shared, token, call.call_id,
            "Quorvane Studio could not reach " + relay_target_in_messages(call.target) + ": " + *unreached, 502);
        return;
    }

    // The answer goes up as the target produces it.
    net::ClientRequest answer;
    answer.method = "POST";
    answer.url = core::api_url("/api/v1/model-relay/answer/" + agent_tools::percent_encode(call.call_id));
    answer.headers.set("authorization", "Bearer " + token);
    // The target's status travels in a header, whatever it is: a 429 from the target goes up as a
    // normal POST with 429 in this header.
    answer.headers.set("x-quorvane-relay-status", std::to_string(*status));
    // A missing content type, or one with characters outside plain header text, is replaced by
    // JSON.
    answer.headers.set("content-type", !content_type.empty() && header_text(content_type)
                                           ? content_type
                                           : std::string("application/json"));
    answer.body_stream = [pipe] { return pipe->take(); };
    answer.timeouts = net::Timeouts{std::chrono::seconds(10), shared.settings.call_limit, {}};
    auto sent = shared.client.send(answer);
    {
        std::lock_guard lock(pipe->mutex);
        // Must happen before the join. If the upload ended early, the forward may be waiting in
        // put on a full pipe; without this flag and the wake-up it would wait forever, and so
        // would the join.
        pipe->upload_gone = true;
        pipe->changed.notify_all();
    }
    forwarding.join();
    if (!sent)
        log()->warn("[model_relay] call={} answer upload failed: {}", escape(call.call_id), sent.error().message);
}

void start_call(const std::shared_ptr<Shared>& shared, const std::string& token, RelayCall call) {
    // Held through a shared pointer because a refused push destroys the job, while the lines below
    // still need the call's id and target.
    auto queued = std::make_shared<RelayCall>(std::move(call));
    if (shared->calls.push([shared, token, queued] { relay_call(*shared, token, std::move(*queued)); })) return;
    log()->warn("[model_relay] call={} refused: {} calls already wait", escape(queued->call_id), kMostWaitingCalls);
    // Told from the blocking pool, so the line reads on meanwhile.
    net::spawn_blocking([shared, token, queued] {
        post_error_answer(*shared, token, queued->call_id,
                          "Quorvane Studio could not reach " + relay_target_in_messages(queued->target) +
                              ": too many relayed calls are waiting",
                          502);
    });
}

void handle_frame(const std::shared_ptr<Shared>& shared, const std::string& token, std::string_view frame) {
    for (const auto& text : frame_call_texts(frame)) {
        auto call = read_relay_call(text);
        if (!call) {
            // One unreadable call does not stop the others in the frame. No answer is sent,
            // because the call id may be the very thing that could not be read.
            log()->warn("[model_relay] unreadable call frame: {}", escape(call.error().message));
            continue;
        }
        start_call(shared, token, std::move(*call));
    }
}

struct LineOutcome {
    bool open = false;     // the line was open, whatever ended it
    bool carried = false;  // it brought at least one frame
};

// One listen attempt.
LineOutcome listen_once(const std::shared_ptr<Shared>& shared, const std::string& token, std::string& failure) {
    // Blocks for as long as the line lives. `failure` is written only when the line did not open,
    // so the caller reads it only in that case.
    const auto& settings = shared->settings;
    net::ClientRequest listen = net::ClientRequest::get(core::api_url("/api/v1/model-relay/listen"));
    listen.headers.set("authorization", "Bearer " + token);
    if (settings.local_token) listen.headers.set("x-quorvane-bridge-key", *settings.local_token);
    listen.timeouts = net::Timeouts{std::chrono::seconds(10), std::chrono::milliseconds(0),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(settings.silence_limit)};
    // Filled by the head callback below; the chunk callback relies on it to tell call frames from
    // the body of a refusal.
    int status = 0;
    RelayLineBuffer buffer;
    net::Utf8ChunkJoiner joiner;
    LineOutcome outcome;
    bool overflowed = false;
    bool sign_in_ended = false;
    auto result = shared->client.stream(
        listen,
        [&](std::string_view chunk) {
            if (status < 200 || status > 299) return true;  // the refusal's body is not read
            // A network chunk may end inside a multi-byte character, so it passes through the
            // joiner before the lossy conversion, which would replace the halves.
            for (const auto& frame : buffer.push(base::utf8_lossy(joiner.push(chunk)))) {
                outcome.carried = true;
                // The line is the sign-in's that opened it: once that has ended
                // (signed out, or another account signed in), no call of it is
                // taken and the line closes.
                const auto current = settings.account_token ? settings.account_token() : std::nullopt;
                // Asked again for each frame, as the line may outlive the sign-in by hours. With
                // nobody signed in, the empty optional also differs from the token. Returning
                // false drops the remaining frames of this chunk too.
                if (current != token) {
                    sign_in_ended = true;
                    return false;
                }
                handle_frame(shared, token, frame);
            }
            // Checked after the loop because the push that overflows can still return complete
            // frames, and those are handled first.
            if (buffer.overflowed()) {
                overflowed = true;
                return false;
            }
            return true;
        },
        [&](int code, const net::Headers&) {
            status = code;
            if (code >= 200 && code <= 299) log()->info("[model_relay] line open to {}", core::api_base_url());
        });
    if (status >= 200 && status <= 299) {
        outcome.open = true;
        // Our own reasons for closing are checked before the transport result, so a close asked
        // for by the callback is not logged as a broken line. A line the service ended normally
        // logs nothing.
        if (sign_in_ended) {
            log()->info("[model_relay] the sign-in that opened the line has ended; closing it");
        } else if (overflowed) {
            log()->warn("[model_relay] a frame passed {} MiB; reopening", RelayLineBuffer::kMostPendingBytes >> 20);
        } else if (!result) {
            if (result.error().kind == Error::Kind::Timeout) {
                log()->warn("[model_relay] line silent {}s; reopening", settings.silence_limit.count());
            } else {
                log()->warn("[model_relay] line broke: {}", result.error().message);
            }
        }
        return outcome;
    }
    failure = result ? "listen answered HTTP " + std::to_string(result->status) : result.error().message;
    return outcome;
}

}  // namespace

// call_id and target are required, path and body may be missing and then stay empty, and other
// members are ignored. A null is accepted for content_type only: "path": null is an error, not an
// absent path.
Result<RelayCall> read_relay_call(std::string_view text) {
    auto parsed = base::parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    const auto& json = *parsed;
    if (!json.is_object()) return fail(Error::Kind::Parse, "invalid type: expected struct Call");
    // Returns the error sentence, or nothing when all is well; `out` is written only when a string
    // was found, so a missing optional field keeps its default.
    auto text_of = [&](const char* name, bool required, std::string& out) -> std::optional<std::string> {
        auto it = json.find(name);
        if (it == json.end()) {
            if (required) return "missing field `" + std::string(name) + "`";
            return std::nullopt;
        }
        if (!it->is_string()) return "invalid type for field `" + std::string(name) + "`, expected a string";
        out = it->get<std::string>();
        return std::nullopt;
    };
    RelayCall call;
    if (auto bad = text_of("call_id", true, call.call_id)) return fail(Error::Kind::Parse, *bad);
    if (auto bad = text_of("target", true, call.target)) return fail(Error::Kind::Parse, *bad);
    if (auto bad = text_of("path", false, call.path)) return fail(Error::Kind::Parse, *bad);
    if (auto bad = text_of("body", false, call.body)) return fail(Error::Kind::Parse, *bad);
    if (auto it = json.find("content_type"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return fail(Error::Kind::Parse, "invalid type for field `content_type`");
        call.content_type = it->get<std::string>();
    }
    if (auto it = json.find("headers"); it != json.end()) {
        if (!it->is_object()) return fail(Error::Kind::Parse, "invalid type for field `headers`, expected a map");
        for (const auto& [name, value] : it->items()) {
            if (!value.is_string())
                return fail(Error::Kind::Parse, "invalid type for header `" + name + "`, expected a string");
            call.headers.emplace_back(name, value.get<std::string>());
        }
    }
    return call;
}

std::vector<std::string> RelayLineBuffer::push(std::string_view text) {
    // An overflow is final for this buffer, since the start of the frame is gone and the rest
    // could not be cut correctly. listen_once makes a new buffer for each line.
    if (overflowed_) return {};
    pending_.append(text);
    std::vector<std::string> frames;
    std::size_t at = 0;
    // Pushing "data: a\n\ndata: b" returns "data: a" and keeps "data: b"; a later "\n\n" then
    // completes the second frame. The separators are in neither.
    for (auto end = pending_.find("\n\n"); end != std::string::npos; end = pending_.find("\n\n", at)) {
        frames.push_back(pending_.substr(at, end - at));
        at = end + 2;
    }
    // Erased once after the loop, so the remaining text is moved a single time however many frames
    // one chunk brought.
    pending_.erase(0, at);
    // Measured after the complete frames are taken out, so the limit applies to a single
    // unfinished frame and not to a large chunk of finished ones.
    if (pending_.size() > kMostPendingBytes) {
        overflowed_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
    }
    return frames;
}

// Each "data:" line counts as a call of its own; several in one frame are not joined into one
// text. Other lines are skipped, so "event: x\ndata: {}" gives just "{}".
std::vector<std::string> frame_call_texts(std::string_view frame) {
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < frame.size();) {
        auto end = frame.find('\n', at);
        // A last line without a line feed runs to the end of the frame; `at` then becomes size + 1
        // and the loop stops.
        if (end == std::string_view::npos) end = frame.size();
        std::string_view line = frame.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("data:")) texts.emplace_back(base::trim_unicode_whitespace(line.substr(5)));
        at = end + 1;
    }
    return texts;
}

std::string relay_error_body(std::string_view message) {
    // The message may quote a target or a transport error with broken UTF-8, so bad bytes are
    // replaced where a strict dump would throw.
    return nlohmann::json{
        {"error", {{"code", "studio_relay"}, {"message", std::string(message)}, {"type", "server_error"}}}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns only if the client cannot be built; otherwise it loops for good and needs a thread of
// its own.
void run_model_relay(const RelaySettings& settings) {
    net::ClientOptions options;
    options.user_agent = "quorvane-studio/model-relay";
    // These are only defaults: the listen, the forward and both kinds of answer set their own
    // timeouts.
    options.timeouts =
        net::Timeouts{std::chrono::seconds(10), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    std::shared_ptr<Shared> shared;
    try {
        shared = std::make_shared<Shared>(options, settings);
    } catch (const std::exception& e) {
        log()->error("[model_relay] no http client, relay off: {}", e.what());
        return;
    }
    auto backoff = kFirstBackoff;
    std::chrono::milliseconds quiet_pause{0};
    bool warned_plain = false;
    for (;;) {
        // Read on each round, so signing in, signing out or switching accounts takes effect
        // without a restart.
        std::optional<std::string> token = settings.account_token ? settings.account_token() : std::nullopt;
        // The token (and the bridge key) only travel over https or to this machine.
        if (token && !core::account_token_may_travel_to(core::api_base_url())) {
            if (!warned_plain)
                log()->warn("[model_relay] {} is plain http to another machine; the line stays closed",
                            core::api_base_url());
            // Warned about once, since this round repeats after each no_token_wait while the
            // address stays the same. Dropping the token sends the loop down the signed-out path.
            warned_plain = true;
            token.reset();
        }
        if (!token) {
            std::this_thread::sleep_for(settings.no_token_wait);
            continue;
        }
        std::string failure;
        const auto opened_at = std::chrono::steady_clock::now();
        const LineOutcome line = listen_once(shared, *token, failure);
        if (line.open) {
            // An opened line proves the service reachable, so the next failure starts again from
            // the shortest wait.
            backoff = kFirstBackoff;
            // A line that brought a frame or lasted a second is reopened without delay, to keep
            // the gap in which calls could be missed short.
            if (line.carried || std::chrono::steady_clock::now() - opened_at >= kEndsAtOnce) {
                quiet_pause = std::chrono::milliseconds(0);
                continue;
            }
            // Lines that open and close at once wait 250, 500, 1000, 2000, 4000 and 8000 ms, then
            // 10000 ms each time.
            quiet_pause = quiet_pause.count() == 0 ? kFirstQuietPause : std::min(quiet_pause * 2, kLongestQuietPause);
            std::this_thread::sleep_for(quiet_pause);
            continue;
        }
        log()->warn("[model_relay] line down ({}); retrying in {}s", escape(failure), backoff.count());
        std::this_thread::sleep_for(backoff);
        // Failed attempts wait 2, 4, 8, 16 and 32 seconds, then 60 each time, as 64 is over the
        // cap.
        backoff = std::min(backoff * 2, kLongestBackoff);
    }
}

// Returns at once. The detached thread owns the settings and has no stop signal, so whatever their
// callbacks refer to must stay valid until the process ends.
void start_model_relay(RelaySettings settings) {
    std::thread([settings = std::move(settings)] {
        ::pthread_setname_np(::pthread_self(), "model-relay");
        run_model_relay(settings);
    }).detach();
}

}  // namespace quorvane::relay
