/*
 * Keeps a runner process open per conversation, called a door, and sends it one turn after another
 * over its input. Each door has a queue of sinks, and the reader thread gives the runner's output
 * to the sink at the front; marker lines in that output end a turn, open one the runner began by
 * itself, or join such a turn to the one behind it. Requests add sinks and turns, attend a
 * self-started turn or close the door. When both are needed, the lock of the door map is taken
 * before that of a queue.
 */
#include "quorvane/server/claude/home_door.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/core_event.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/net/sse.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/providers/cli_switches.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/live_turns.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/runner/query_turn.hpp"
#include "quorvane/server/runner/runner_credentials.hpp"
#include "quorvane/server/runner/sdk_runner.hpp"
#include "quorvane/server/runner/turn_stream.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

auto log() { return base::logger("quorvane_server::modules::home_door"); }

constexpr std::string_view kNoConversation = "the home door needs a conversation id";
constexpr std::string_view kNotInvited =
    "The house is not invited into this project. Turn on \"The house answers here\" in Project Manager.";
// How long a closed or replaced door's runner may take to leave by itself.
constexpr std::chrono::seconds kDoorLeaveTime{10};

// Gives a single line, and replaces bytes that are not UTF-8 where dump would otherwise throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A turn the runner started by itself: its output waits here until the
// page attends it (then it streams), a join hands it on, or its end.
class SelfTurn {
public:
    explicit SelfTurn(std::uint64_t number) : number_(number) {}
    std::uint64_t number() const { return number_; }

    // Called by the door's reader thread. Until a page attends, lines are kept in memory;
    // afterwards they go straight to the page's channel.
    void send(std::string line) {
        std::unique_lock lock(mutex_);
        if (attached_) {
            // The attending page sets the pace (send_raw waits while its
            // channel is full); the lock is not held meanwhile.
            auto channel = attached_;
            lock.unlock();
            (void)channel->send_raw(std::move(line));
            return;
        }
        kept_bytes_ += line.size();
        pending_.push_back(std::move(line));
        // Whole lines are dropped from the front until the rest fits. With a limit of 100 bytes
        // and lines of 60, 30 and 50, the total of 140 loses the first line and 80 remain. A
        // single line above the limit is dropped itself.
        while (kept_bytes_ > kSelfTurnKeptBytes && !pending_.empty()) {
            kept_bytes_ -= pending_.front().size();
            pending_.pop_front();
            if (!warned_) {
                warned_ = true;
                log()->warn("a turn the house started by itself is not attended; its oldest output is dropped");
            }
        }
    }
    void end() {
        std::lock_guard lock(mutex_);
        // Remembered for a page that attends only after the end; attach then closes the new
        // channel at once.
        ended_ = true;
        if (attached_) attached_->close();
    }
    std::deque<std::string> take_pending() {
        std::lock_guard lock(mutex_);
        // Has to change together with the list, or the limit in send would count lines that are
        // gone.
        kept_bytes_ = 0;
        return std::exchange(pending_, {});
    }
    std::shared_ptr<net::SseChannel> attach() {
        std::lock_guard lock(mutex_);
        // Room for what was kept, so handing it over never waits for a
        // reader that has not been given the channel yet.
        attached_ = net::SseChannel::create(std::max(kTurnStreamChunks, pending_.size()));
        // Done under the lock, so a line arriving now cannot get ahead of the older ones.
        for (auto& line : pending_) (void)attached_->send_raw(std::move(line));
        pending_.clear();
        kept_bytes_ = 0;
        // A turn that is already over still shows its kept output, followed by the end of the
        // stream.
        if (ended_) attached_->close();
        return attached_;
    }

private:
    std::uint64_t number_;
    std::mutex mutex_;
    std::deque<std::string> pending_;
    std::size_t kept_bytes_ = 0;
    bool warned_ = false;
    bool ended_ = false;
    // Null until a page attends; that is how send chooses between keeping and streaming.
    std::shared_ptr<net::SseChannel> attached_;
};

// At most one of the two is set. A dead sink stays in the queue to hold the place of its turn.
struct Sink {
    std::shared_ptr<net::SseChannel> page;  // a page's turn
    std::shared_ptr<SelfTurn> self;         // a turn of the runner's own
    // Neither: a dead sink, whose reader went away.

    void end() const {
        if (page) page->close();
        if (self) self->end();
    }
};

struct DoorQueues {
    std::mutex mutex;
    // The front is the turn whose output is being read. Page turns join at the back, a
    // self-started turn goes in at the front.
    std::deque<Sink> waiting;
    // Self-started turns no page has attended yet, oldest first. Such a turn can also be in the
    // waiting queue, and it stays here after its end.
    std::deque<std::shared_ptr<SelfTurn>> self_turns;
};

// The runner's process group, to be stopped after its door is let go.
struct DoorProcess {
    std::mutex mutex;
    std::condition_variable reaped_cv;
    // Stays -1 until the runner's group is known; retire sends no signal for a value that is not
    // positive.
    pid_t group = -1;
    bool reaped = false;
};

struct HomeDoor {
    // Names this one door. The conversation id is not enough, because a later door can stand under
    // the same id.
    std::string channel;
    // The credentials the runner was started with, compared with the current ones at each new
    // turn.
    std::optional<std::string> key;
    AnswerSender answers;
    std::shared_ptr<DoorQueues> queues;
    std::shared_ptr<DoorProcess> process;
};

struct Doors {
    std::mutex mutex;
    std::map<std::string, HomeDoor, std::less<>> entries;
};

Doors& home_doors() {
    static Doors doors;
    return doors;
}

// A door let go (closed or replaced): its input is closed with its last
// sender; a runner that does not leave within the grace is stopped.
void retire(HomeDoor door) {
    // The registry was given the answer sender too, so its entry has to go before the runner's
    // input can close.
    running_turns().remove(door.channel);
    auto process = door.process;
    door = HomeDoor{};  // drops the answer sender: the runner's input closes
    std::thread([process] {
        ::pthread_setname_np(::pthread_self(), "home-door-stop");
        std::unique_lock lock(process->mutex);
        // False only when the ten seconds are over and the runner has still not been reaped. The
        // wait happens on a thread of its own, so the request that closes a door returns at once.
        if (!process->reaped_cv.wait_for(lock, kDoorLeaveTime, [&] { return process->reaped; }) && process->group > 0)
            ::killpg(process->group, SIGKILL);
    }).detach();
}

// The channel is compared so that the reader of a replaced door cannot interrupt the turn of its
// successor.
void interrupt_home_turn(const std::string& conversation_id, const std::string& channel) {
    auto& doors = home_doors();
    std::lock_guard lock(doors.mutex);
    auto it = doors.entries.find(conversation_id);
    if (it != doors.entries.end() && it->second.channel == channel)
        (void)it->second.answers.send(compact(Json{{"op", "interrupt"}}) + "\n");
}

// True when delivered or dropped for want of a live sink; false when the
// front sink's reader went away (it is marked dead).
bool deliver_line(DoorQueues& queues, std::string line) {
    // A copy of the front sink is used so that the queue lock is free during the send, which may
    // wait for a slow page.
    Sink front;
    {
        std::lock_guard lock(queues.mutex);
        if (queues.waiting.empty()) return true;
        front = queues.waiting.front();
    }
    if (front.self) {
        front.self->send(std::move(line));
        return true;
    }
    if (!front.page) return true;
    if (front.page->send_raw(std::move(line))) return true;
    std::lock_guard lock(queues.mutex);
    // The front is compared again because the lock was free during the send. The sink is emptied,
    // not removed: the turn goes on until its end marker, and without the placeholder that marker
    // would remove the next page's sink.
    if (!queues.waiting.empty() && queues.waiting.front().page == front.page) queues.waiting.front() = Sink{};
    return false;
}

// Body of the door's reader thread, from the first output line to the reaping of the runner. It is
// the only place that takes sinks off the front, so the order of markers decides which page gets
// which text.
void run_door_task(sdk::RunningRunner runner, base::LineReader output, std::string conversation_id, std::string channel,
                   std::shared_ptr<DoorQueues> queues, std::shared_ptr<DoorProcess> process,
                   std::shared_ptr<core::EventBus> events) {
    LiveTurnHold held = live_turns().hold(conversation_id);
    // What the agent quotes of the studio's secrets reaches the page as a save keeps it.
    StreamSecretMask mask(studio_secrets());
    const auto deliver = [&](std::string shown) {
        // After a reader is lost its sink is dead and later lines count as delivered, so the
        // interrupt is sent once and not for each further line.
        if (!shown.empty() && !deliver_line(*queues, std::move(shown))) interrupt_home_turn(conversation_id, channel);
    };
    std::uint64_t self_count = 0;
    bool after_marker = false;
    for (;;) {
        auto read = output.next_line();
        if (!read || !*read) break;
        std::string line = std::move(**read);
        // A marker is followed by an empty line that belongs to it. That one line is swallowed;
        // other empty lines are part of the stream and are passed on.
        const bool followed_marker = std::exchange(after_marker, false);
        if (followed_marker && line.empty()) continue;
        // A marker ends or switches the turn the text goes to: what the mask held goes first.
        if (line.starts_with(": home-turn-")) deliver(mask.finish());
        if (line == ": home-turn-end") {
            Sink finished;
            {
                std::lock_guard lock(queues->mutex);
                if (!queues->waiting.empty()) {
                    finished = queues->waiting.front();
                    queues->waiting.pop_front();
                }
            }
            // Ended outside the lock, so closing the page's channel does not hold up others who
            // need the queue.
            finished.end();
            after_marker = true;
        } else if (line == ": home-turn-self") {
            auto self = std::make_shared<SelfTurn>(self_count++);
            {
                std::lock_guard lock(queues->mutex);
                queues->self_turns.push_back(self);
                // Placed in front of page turns that already wait: [A] becomes [S, A], and after
                // the end marker of S the output goes to A again.
                queues->waiting.push_front(Sink{nullptr, self});
            }
            // Published after the turn has been queued, so a page that reacts at once finds it in
            // post_attend.
            if (events) events->publish(core::events::AgentTurnStarted{conversation_id, "home"});
            after_marker = true;
        } else if (line == ": home-turn-join") {
            std::shared_ptr<SelfTurn> joined;
            bool unattended = false;
            {
                std::lock_guard lock(queues->mutex);
                if (!queues->waiting.empty() && queues->waiting.front().self) {
                    joined = queues->waiting.front().self;
                    // The text from here on belongs to the turn behind the self-started one.
                    queues->waiting.pop_front();
                    auto& selves = queues->self_turns;
                    auto it = std::find(selves.begin(), selves.end(), joined);
                    if (it != selves.end()) {
                        selves.erase(it);
                        // Still in the list means that no page took it, and its kept output has to
                        // move on. If a page did attend, that page has already been sent the
                        // output and its stream simply ends.
                        unattended = true;
                    }
                }
            }
            if (joined) joined->end();
            if (unattended) {
                for (auto& kept : joined->take_pending()) {
                    if (!deliver_line(*queues, std::move(kept))) {
                        interrupt_home_turn(conversation_id, channel);
                        // The reader of the next turn is gone, so the rest of the kept lines has
                        // nobody to go to.
                        break;
                    }
                }
            }
            after_marker = true;
        } else {
            deliver(mask.feed(line + "\n"));
        }
    }
    // The mask may still hold back the last piece of text; it has to go out while the sinks are
    // open.
    deliver(mask.finish());

    sdk::reap_runner(std::move(runner), false);
    held.release();
    {
        std::lock_guard lock(process->mutex);
        // Set after the reaping, so the thread started by retire stops waiting and sends no
        // signal.
        process->reaped = true;
    }
    process->reaped_cv.notify_all();
    std::deque<Sink> left;
    {
        std::lock_guard lock(queues->mutex);
        // Pages whose turns had not finished when the runner left are taken out here and closed
        // below; otherwise their streams would stay open with no one writing.
        left.swap(queues->waiting);
    }
    for (const auto& sink : left) sink.end();
    running_turns().remove(channel);
    auto& doors = home_doors();
    std::lock_guard lock(doors.mutex);
    auto it = doors.entries.find(conversation_id);
    // By now a newer door may stand under the same conversation, so only the entry with this
    // door's own channel is removed.
    if (it != doors.entries.end() && it->second.channel == channel) doors.entries.erase(it);
}

Json null_or(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Builds the line for a door that is already running: of the full request it takes the five
// members that may change per turn, with null for an absent one. The check matters because reading
// an unknown member of a const object is undefined in the JSON library.
std::string home_turn_line(const Json& door_request) {
    Json line{{"op", "turn"}};
    for (const char* member : {"effort", "images", "model", "prompt", "thinking"})
        line[member] = door_request.contains(member) ? door_request[member] : Json();
    return compact(line) + "\n";
}

// An unreadable project root, no registry path and a failed registry lookup all count as not
// invited.
bool house_invited(AppState& state) {
    auto root = state.with_store([](core::Store& store) { return store.project_root(); });
    if (!root || !state.registry_path) return false;
    auto invited = core::is_house_project(*state.registry_path, *root);
    return invited && *invited;
}

// Hands the turn to the conversation's running door if there is one that takes it, and otherwise
// spawns a runner. Failures are returned as an error on the stream, the form the page already
// reads.
net::Response start_home_turn(AppState& state, QueryRequest request, fs::path, fs::path cwd) {
    if (!request.conversation_id || request.conversation_id->empty()) return sse_error_response(kNoConversation);
    if (!house_invited(state)) return sse_error_response(kNotInvited);
    const std::string conversation = *request.conversation_id;

    Json images = Json::array();
    for (const auto& image : request.images)
        images.push_back(Json{{"data", image.data}, {"mime_type", image.mime_type}});
    // Used whole as the first line of a new runner, or cut down by home_turn_line for a door that
    // is already open.
    const Json door_request{
        {"conversation_id", conversation},   {"cwd", cwd.string()},
        {"effort", null_or(request.effort)}, {"home", true},
        {"images", std::move(images)},       {"model", null_or(request.model)},
        {"prompt", request.prompt},          {"provider", "claude_code"},
        {"resume", null_or(request.resume)}, {"thinking", request.thinking ? Json(*request.thinking) : Json()}};

    TurnStream stream = open_turn_stream();
    // Read once, so that the comparison, the runner's environment and the new door's record all
    // use the same key.
    const auto key = claude_code_credentials();
    auto& doors = home_doors();
    {
        std::unique_lock lock(doors.mutex);
        auto it = doors.entries.find(conversation);
        // A door opened with other credentials is replaced only while it has no turn queued. A
        // busy one takes this turn too, and the next turn that finds it idle replaces it.
        if (it != doors.entries.end() && it->second.key != key) {
            bool idle = false;
            {
                std::lock_guard queue_lock(it->second.queues->mutex);
                idle = it->second.queues->waiting.empty();
            }
            if (idle) {
                HomeDoor replaced = std::move(it->second);
                doors.entries.erase(it);
                lock.unlock();
                retire(std::move(replaced));
                lock.lock();
            }
        }
        // Looked up again because the entry may have been erased, and while the lock was free
        // another request may have opened a door.
        it = doors.entries.find(conversation);
        if (it != doors.entries.end()) {
            {
                std::lock_guard queue_lock(it->second.queues->mutex);
                // The sink is queued before the line is sent, so output cannot arrive ahead of it.
                // The map lock is held over both steps, which keeps the sinks in the order of the
                // turns.
                it->second.queues->waiting.push_back(Sink{stream.channel, nullptr});
            }
            if (it->second.answers.send(home_turn_line(door_request))) return std::move(stream.response);
            // The door is ending: a new one takes this turn.
            {
                std::lock_guard queue_lock(it->second.queues->mutex);
                auto& waiting = it->second.queues->waiting;
                // The door's reader may have emptied the queue meanwhile, so the last sink is
                // removed only if it is this turn's own.
                if (!waiting.empty() && waiting.back().page == stream.channel) waiting.pop_back();
            }
            HomeDoor ending = std::move(it->second);
            doors.entries.erase(it);
            lock.unlock();
            retire(std::move(ending));
        }
    }

    static std::atomic<std::uint64_t> door_counter{0};
    // The process id and a running number make the name unique, for example "home-4242-0" and then
    // "home-4242-1".
    const std::string channel = "home-" + std::to_string(::getpid()) + "-" + std::to_string(door_counter++);
    sdk::RunnerCredentials credentials = runner_credentials();
    credentials.anthropic_key = key;
    auto command = sdk::runner_command(credentials);
    if (!command) return sse_error_response(command.error().message);
    command->env["QUORVANE_SYNC_URL"] = state.sync_url;
    command->env["QUORVANE_PERMISSION_CHANNEL"] = channel;
    // A door talks to the endpoint of the server's own environment only.
    for (const char* name : {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN"})
        if (!std::getenv(name)) command->env[name] = std::nullopt;
    auto runner = sdk::spawn_runner(*command, "home door");
    if (!runner) return sse_error_response(runner.error().message);
    base::Fd input = std::move(runner->process.stdin_pipe());
    if (!input) {
        sdk::release_runner(std::move(*runner));
        return sse_error_response("failed to capture runner stdin");
    }
    base::Fd output = std::move(runner->process.stdout_pipe());
    if (!output) {
        input.reset();
        sdk::release_runner(std::move(*runner));
        return sse_error_response("failed to capture runner stdout");
    }
    // Written here and not through the queue, so a failure can still be reported to the page that
    // asked.
    if (auto failure = write_runner_input(input.get(), compact(door_request) + "\n")) {
        log()->warn("sdk runner (home door) did not take its request: {}", *failure);
        input.reset();
        sdk::release_runner(std::move(*runner));
        return sse_error_response("The agent runner started but did not take its request (" + *failure + ").");
    }

    auto [sender, receiver] = answer_queue();
    // Passes later turns and interrupts to the runner, one line after another. It ends when the
    // last sender is gone or a write fails, and the close then makes further sends fail, which
    // start_home_turn takes as a sign to open a new door.
    std::thread([input = std::move(input), receiver = std::move(receiver)]() mutable {
        ::pthread_setname_np(::pthread_self(), "home-door-input");
        while (auto line = receiver.next()) {
            if (write_runner_input(input.get(), *line)) break;
        }
        receiver.close();
    }).detach();

    auto queues = std::make_shared<DoorQueues>();
    // Must be in place before the reader thread starts, because output that finds an empty queue
    // is dropped.
    queues->waiting.push_back(Sink{stream.channel, nullptr});
    auto process = std::make_shared<DoorProcess>();
    process->group = runner->process.pgid();
    // Registered under the name the runner received in its environment.
    running_turns().insert(channel, sender);
    std::optional<HomeDoor> replaced;
    {
        std::lock_guard lock(doors.mutex);
        // The map lock was free during the spawn, so another request may have opened a door for
        // this conversation. The later one stays and the earlier is retired once the lock is
        // released.
        auto [it, added] = doors.entries.try_emplace(conversation);
        if (!added) replaced = std::move(it->second);
        it->second = HomeDoor{channel, key, std::move(sender), queues, process};
    }
    if (replaced) retire(std::move(*replaced));
    std::thread([runner = std::move(*runner), output = std::move(output), conversation, channel, queues, process,
                 events = state.events]() mutable {
        ::pthread_setname_np(::pthread_self(), "home-door");
        run_door_task(std::move(runner), base::LineReader(std::move(output)), conversation, channel, queues, process,
                      events);
    }).detach();
    return std::move(stream.response);
}

// The body of attend and close. A value that is not an object has no
// conversation_id ("missing field").
struct HomeClose {
    std::string conversation_id;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::HomeClose> {
    using R = server::HomeClose;
    static constexpr std::string_view expecting = "struct HomeClose";
    static constexpr std::array fields{
        field<&R::conversation_id>("conversation_id", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// The macro returns the reader's error from this function, so both handlers can turn it into their
// own rejection.
Result<std::string> conversation_of(const base::OrderedJson& body) {
    return QV_TRY(base::form::read_members<HomeClose>(body)).conversation_id;
}

RouteResult post_attend(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"conversation_id"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct HomeClose"));
    auto conversation = conversation_of(body);
    if (!conversation) return net::reject_json_data(conversation.error().message);
    std::shared_ptr<SelfTurn> self;
    {
        auto& doors = home_doors();
        std::lock_guard lock(doors.mutex);
        auto it = doors.entries.find(*conversation);
        if (it != doors.entries.end()) {
            std::lock_guard queue_lock(it->second.queues->mutex);
            auto& selves = it->second.queues->self_turns;
            if (!selves.empty()) {
                // Hands out the oldest turn and takes it from the list, so each turn is attended
                // by one page. A join that follows then knows its output has already been
                // streamed.
                self = selves.front();
                selves.pop_front();
            }
        }
    }
    if (!self) {
        net::Response none;
        // An empty answer tells the page that nothing waits to be attended; this is not an error.
        none.status = 204;
        return none;
    }
    net::SseOptions options;
    options.keep_alive = std::chrono::milliseconds(0);
    // Attached after both locks are released. Lines that arrive in between are kept by the turn
    // and handed over here.
    net::Response response = net::Response::sse(self->attach(), options);
    response.headers.remove("Cache-Control");
    return response;
}

RouteResult post_close(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"conversation_id"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct HomeClose"));
    auto conversation = conversation_of(body);
    if (!conversation) return net::reject_json_data(conversation.error().message);
    const bool closed = close_home_door(*conversation);
    // Closing a conversation without a door is no error: "ok" stays true and "closed" says whether
    // there was one.
    return net::Response::json(Json{{"closed", closed}, {"ok", true}});
}

}  // namespace

// The entry leaves the map first, so a turn that comes now opens a new door while the old runner
// is still going away. Returns false when the conversation has none.
bool close_home_door(const std::string& conversation_id) {
    std::optional<HomeDoor> removed;
    {
        auto& doors = home_doors();
        std::lock_guard lock(doors.mutex);
        auto it = doors.entries.find(conversation_id);
        if (it == doors.entries.end()) return false;
        removed = std::move(it->second);
        doors.entries.erase(it);
    }
    retire(std::move(*removed));
    return true;
}

void register_home_door_routes(Routes& routes) {
    // Home turns have no route of their own here; they reach start_home_turn through this hook.
    set_home_turn_starter(start_home_turn);
    routes.post("/api/claude/home/attend", post_attend);
    routes.post("/api/claude/home/close", post_close);
}

}  // namespace quorvane::server
