#pragma once
// The agent runner's answer channel: how the page's answers reach a running
// turn (a code turn's runner, or a companion door).
//
// Each running turn owns an unbounded queue of answer lines; the sending end
// sits in `running_turns`, one process-wide table from the turn's channel
// name to that sender, behind one lock. The answer routes (tool results,
// steering prompts, permission decisions) deliver one line each; the turn's
// answer pump takes the lines in order and writes them to the runner's
// standard input.
//
//   auto [sender, receiver] = answer_queue();
//   running_turns().insert(channel, std::move(sender));      // the turn starts
//   while (auto line = receiver.next()) write_stdin(*line);  // its answer pump
//   running_turns().remove(channel);                          // the turn ends
//
// A delivery never blocks: it appends under the lock. Dropping the last
// sender closes the queue (the pump's next() then ends); closing the
// receiver makes later deliveries report false.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvane::server {

namespace detail {
struct AnswerQueueState;
struct AnswerSenderHold;
}  // namespace detail

class AnswerReceiver;

// The sending end; copies share the queue, and the queue closes for the
// receiver when the last copy is dropped.
class AnswerSender {
public:
    // Appends one line; false (the line dropped) when the receiver is gone.
    bool send(std::string line) const;
    // True once the receiving side has closed.
    bool receiver_closed() const;

private:
    friend std::pair<AnswerSender, AnswerReceiver> answer_queue();
    std::shared_ptr<detail::AnswerSenderHold> hold_;
};

// The receiving end, owned by one answer pump. Closing it (or dropping it)
// makes every later send fail.
class AnswerReceiver {
public:
    AnswerReceiver(AnswerReceiver&&) noexcept = default;
    AnswerReceiver& operator=(AnswerReceiver&&) noexcept;
    ~AnswerReceiver();

    // The next line in order; none once every sender is gone and the queue is empty.
    std::optional<std::string> next();
    // As next(), giving up after `timeout` (none then too; `closed()` tells which).
    std::optional<std::string> next_for(std::chrono::milliseconds timeout);
    // True when every sender is gone and nothing is left to take.
    bool closed() const;
    void close();

private:
    friend std::pair<AnswerSender, AnswerReceiver> answer_queue();
    explicit AnswerReceiver(std::shared_ptr<detail::AnswerQueueState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::AnswerQueueState> state_;
};

// A new, open queue.
std::pair<AnswerSender, AnswerReceiver> answer_queue();

// The table of running turns: channel name -> the sender of that turn's queue.
class RunningTurns {
public:
    // Registers a turn; an earlier entry of the channel is replaced and its sender dropped.
    void insert(std::string channel, AnswerSender sender);
    // Takes the channel's entry out and drops its sender.
    void remove(std::string_view channel);
    // Puts `line` on the channel's queue; false when the channel is not
    // registered or its receiver is gone.
    bool deliver(std::string_view channel, std::string line);
    bool contains(std::string_view channel) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, AnswerSender, std::less<>> entries_;
};

// The one table of the process.
RunningTurns& running_turns();

// The page's decision on a permission question (POST /api/claude/permission).
struct PermissionAnswer {
    std::string channel;
    std::string request_id;
    bool allow = false;
};

// A tool result that the page ran itself (POST /api/claude/tool-result).
struct ToolResultAnswer {
    std::string channel;
    std::string call_id;
    std::string output;
    bool is_error = false;
    nlohmann::json images;  // null when absent
};

// A steering prompt typed into a running turn (POST /api/claude/steer).
struct SteerRequest {
    std::string channel;
    std::string steer_id;
    std::string prompt;
    nlohmann::json images;  // null when absent
};

// The lines the runner reads: one compact JSON object (keys in ascending
// byte order, `channel` not included) and a line feed.
//   {"allow":..,"op":"permission","request_id":..}
//   {"call_id":..,"images":..,"is_error":..,"op":"tool_result","output":..}
//   {"images":..,"op":"steer","prompt":..,"steer_id":..}
std::string permission_line(const PermissionAnswer& answer);
std::string tool_result_line(const ToolResultAnswer& answer);
std::string steer_line(const SteerRequest& request);

}  // namespace quorvane::server
