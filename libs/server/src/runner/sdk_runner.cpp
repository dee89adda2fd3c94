#include "quorvane/server/runner/sdk_runner.hpp"

#include <condition_variable>
#include <deque>

namespace quorvane::server {

namespace detail {

struct AnswerQueueState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    bool senders_gone = false;
    bool receiver_gone = false;

    void close_senders() {
        {
            std::lock_guard lock(mutex);
            senders_gone = true;
        }
        ready.notify_all();
    }
};

// Shared by every copy of one sender; its end is the end of all of them.
struct AnswerSenderHold {
    explicit AnswerSenderHold(std::shared_ptr<AnswerQueueState> s) : state(std::move(s)) {}
    ~AnswerSenderHold() { state->close_senders(); }
    AnswerSenderHold(const AnswerSenderHold&) = delete;
    AnswerSenderHold& operator=(const AnswerSenderHold&) = delete;

    std::shared_ptr<AnswerQueueState> state;
};

}  // namespace detail

bool AnswerSender::send(std::string line) const {
    if (!hold_) return false;
    auto& state = *hold_->state;
    {
        std::lock_guard lock(state.mutex);
        if (state.receiver_gone) return false;
        state.lines.push_back(std::move(line));
    }
    state.ready.notify_one();
    return true;
}

bool AnswerSender::receiver_closed() const {
    if (!hold_) return true;
    std::lock_guard lock(hold_->state->mutex);
    return hold_->state->receiver_gone;
}

AnswerReceiver& AnswerReceiver::operator=(AnswerReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

AnswerReceiver::~AnswerReceiver() { close(); }

std::optional<std::string> AnswerReceiver::next() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->lines.empty() || state_->senders_gone; });
    if (state_->lines.empty()) return std::nullopt;
    std::string line = std::move(state_->lines.front());
    state_->lines.pop_front();
    return line;
}

std::optional<std::string> AnswerReceiver::next_for(std::chrono::milliseconds timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->lines.empty() || state_->senders_gone; });
    if (state_->lines.empty()) return std::nullopt;
    std::string line = std::move(state_->lines.front());
    state_->lines.pop_front();
    return line;
}

bool AnswerReceiver::closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders_gone && state_->lines.empty();
}

void AnswerReceiver::close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->lines.clear();
}

std::pair<AnswerSender, AnswerReceiver> answer_queue() {
    auto state = std::make_shared<detail::AnswerQueueState>();
    AnswerSender sender;
    sender.hold_ = std::make_shared<detail::AnswerSenderHold>(state);
    return {std::move(sender), AnswerReceiver(std::move(state))};
}

void RunningTurns::insert(std::string channel, AnswerSender sender) {
    AnswerSender replaced;
    {
        std::lock_guard lock(mutex_);
        auto [it, added] = entries_.try_emplace(std::move(channel), sender);
        if (!added) {
            replaced = std::move(it->second);
            it->second = std::move(sender);
        }
    }
    // `replaced` (the earlier turn's sender) goes here, outside the lock.
}

void RunningTurns::remove(std::string_view channel) {
    AnswerSender removed;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(channel);
        if (it == entries_.end()) return;
        removed = std::move(it->second);
        entries_.erase(it);
    }
}

bool RunningTurns::deliver(std::string_view channel, std::string line) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(channel);
    if (it == entries_.end()) return false;
    return it->second.send(std::move(line));
}

bool RunningTurns::contains(std::string_view channel) const {
    std::lock_guard lock(mutex_);
    return entries_.find(channel) != entries_.end();
}

RunningTurns& running_turns() {
    static RunningTurns table;
    return table;
}

namespace {

std::string line_of(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string permission_line(const PermissionAnswer& answer) {
    return line_of(nlohmann::json{{"allow", answer.allow}, {"op", "permission"}, {"request_id", answer.request_id}});
}

std::string tool_result_line(const ToolResultAnswer& answer) {
    return line_of(nlohmann::json{{"call_id", answer.call_id},
                                  {"images", answer.images},
                                  {"is_error", answer.is_error},
                                  {"op", "tool_result"},
                                  {"output", answer.output}});
}

std::string steer_line(const SteerRequest& request) {
    return line_of(nlohmann::json{
        {"images", request.images}, {"op", "steer"}, {"prompt", request.prompt}, {"steer_id", request.steer_id}});
}

}  // namespace quorvane::server
