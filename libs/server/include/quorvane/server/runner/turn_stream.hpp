#pragma once
// The two streams of a running agent turn. The runner's standard output goes
// to the page unchanged, chunk by chunk, as the body of the turn's answer
// (the output pump); the page's answers go into the runner's standard input
// (the answer pump). And the two frames with which the server itself ends a
// turn that went wrong.
//
//   TurnStream stream = open_turn_stream();
//   start_answer_pump(std::move(runner.process.stdin_pipe()), std::move(receiver));
//   start_output_pump(std::move(runner), channel, stream.channel);
//   return stream.response;
//
// The output pump watches for the end-of-run marker; a runner that ends
// without one gets the error end with kRunnerStoppedSentence. When the page
// goes away (its request closed, or the answer never served), the pump stops
// the runner's whole process group at once, also while the runner is
// silent. Either way the pump reaps the runner, takes the turn's channel out
// of `running_turns` (which ends the answer pump), and ends the body.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/child_process.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/net/sse.hpp"
#include "quorvane/sdk/runner_command.hpp"
#include "quorvane/server/common/live_turns.hpp"
#include "quorvane/server/runner/sdk_runner.hpp"

namespace quorvane::server {

// The most chunks of runner output that wait for a slow page; a full stream
// makes the output pump (and with it the runner) wait.
inline constexpr std::size_t kTurnStreamChunks = 64;

inline constexpr std::string_view kRunnerStoppedSentence =
    "The agent stopped before this turn finished (its runner ended unexpectedly). What it wrote above is incomplete; "
    "send your message again to continue.";

// The error end of a turn: an error frame with `message`, then the frame that
// ends the run:
//   data: {"event":"error","message":"..."}\n\n
//   data: {"end_run":true,"event":"run_complete","summary":""}\n\n
std::string sse_error_frames(std::string_view message);

// Writes all of `bytes` to a runner's standard input; the system's sentence
// when the runner does not take them (SIGPIPE is ignored: a runner that is
// gone is an error here, never a crash).
std::optional<std::string> write_runner_input(int fd, std::string_view bytes);

// Status 200, content-type "text/event-stream", body sse_error_frames(message).
net::Response sse_error_response(std::string_view message);

// Finds the 14 bytes `"run_complete"` (the event name in its quotes) in a
// stream read in pieces, also when a read splits them; it looks only at the
// new bytes and a 13-byte carry-over, and stops looking at the first hit.
class RunMarkerWatch {
public:
    void feed(std::string_view bytes);
    bool seen() const { return seen_; }

private:
    std::string carry_;
    bool seen_ = false;
};

// A turn's answer: status 200, content-type "text/event-stream" and a body
// fed by `channel` (at most kTurnStreamChunks waiting, no keep-alive
// comments, since they could land inside a frame the runner printed in two
// pieces).
struct TurnStream {
    std::shared_ptr<net::SseChannel> channel;
    net::Response response;
};
TurnStream open_turn_stream();

// Starts the output pump of a turn on a thread of its own. The runner's
// standard output is taken from its process; `channel` is the turn's name in
// running_turns; `held` keeps the turn's conversation in live_turns until
// the runner is reaped.
void start_output_pump(sdk::RunningRunner runner, std::string channel, std::shared_ptr<net::SseChannel> stream,
                       LiveTurnHold held = {});

// Starts the answer pump of a turn on a thread of its own: every line of the
// queue, in order, written whole to the runner's standard input; when a write
// fails (the runner no longer reads) or the queue closes, the receiver is
// closed and the runner's input with it.
void start_answer_pump(base::Fd runner_stdin, AnswerReceiver receiver);

}  // namespace quorvane::server
