#pragma once
// One bridged chat completion, from the request to the body the client gets:
// the refusals (no bridge model, a switched-off provider, a picture that is
// not inline), one fresh agent runner given the request line, and then
// either the frames of the event stream or the collected whole reply.
//
//   auto prepared = prepare_bridge_call(request);          // or a refusal
//   auto call = start_bridge_call(*prepared, credentials);  // or a refusal (502)
//   if (prepared->stream) {
//       BridgeStream stream(std::move(*call));
//       while (auto frame = stream.next_frame()) send(*frame);
//   } else {
//       CollectedReply reply = collect_bridged_call(std::move(*call));
//   }
//
// A runner is never left behind: a stream dropped before its end, a
// collected call whose client hangs up, or one that stops reading early,
// kills the runner's process group and reaps it.
//
// The runner's output is read through the turn stream's secret mask, so a
// bridged answer (streamed or collected) shows the studio's secrets as
// "[key]", also where the model writes one in many small deltas.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/error.hpp"
#include "quorvane/llm_core/model_bridge.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/sdk/runner_command.hpp"

namespace quorvane::server {

// The status with the bridge error object as its JSON body.
net::Response bridge_error_response(int status, std::string_view message);

// A refusal of the chat route is an Error whose `code` is the status the
// route answers with its sentence: 400 (InvalidInput), 403 (Refused) or 502
// (Unreachable).

struct PreparedBridgeCall {
    llm_core::BridgeModel model;
    std::string request_line;  // compact JSON, keys sorted, no line feed
    bool stream = false;
};

// 400 "unknown bridge model \"x\" — expected claude_code/<model> or acp:<agent>/<model>",
// 403 with the switch sentence, 400 with the picture sentence.
Result<PreparedBridgeCall> prepare_bridge_call(const llm_core::ChatRequest& request);

// The runner's output by lines (without their ends), masked as a turn's stream is.
class MaskedRunnerLines {
public:
    explicit MaskedRunnerLines(base::Fd out);
    // None at the end of the output, or once a read failed.
    std::optional<std::string> next_line();

private:
    base::LineReader reader_;
    StreamSecretMask mask_;
    std::deque<std::string> ready_;
    bool ended_ = false;
};

// A started runner that has its request and whose output is being read.
struct StartedBridgeCall {
    sdk::RunningRunner runner;
    std::unique_ptr<MaskedRunnerLines> output;
    llm_core::BridgeCompletion completion;
    std::string provider;
};

// Starts the runner ("bridge call to <provider>"), writes the request line
// and closes its input. 502 with the start sentence, or "failed to capture
// runner stdout".
Result<StartedBridgeCall> start_bridge_call(const PreparedBridgeCall& prepared,
                                            const sdk::RunnerCredentials& credentials);

// The event stream of one call, frame by frame: delta chunks, error objects,
// the final "stop" chunk (only when no error was sent) and "data: [DONE]".
class BridgeStream {
public:
    explicit BridgeStream(StartedBridgeCall call);
    // Ends the runner: one that finished its run gets up to 5 s to leave (it
    // may still be saving its session), as the collected reply gives it;
    // what is left of its group is then killed and the runner reaped.
    ~BridgeStream();
    BridgeStream(BridgeStream&&) noexcept;
    BridgeStream(const BridgeStream&) = delete;
    BridgeStream& operator=(const BridgeStream&) = delete;
    BridgeStream& operator=(BridgeStream&&) = delete;

    // The next frame; none after "data: [DONE]".
    std::optional<std::string> next_frame();

    // Stops the runner's process group from any thread (the client went
    // away); the blocked next_frame() then sees the end of the output. A
    // runner that already finished its run is left to the destructor.
    std::function<void()> stopper() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct CollectedReply {
    int status = 200;
    nlohmann::json body;  // the whole reply, or the bridge error object
};

// Reads the runner's output to its end-of-run line (or the end of the
// output), reaps the runner and builds the reply: 200 with the completion
// (and `bridge_error` when the run reported one or broke off), or 502.
// With the request's connection, a client that hangs up before the run's end
// has the runner's process group stopped: the reading then ends at once.
CollectedReply collect_bridged_call(StartedBridgeCall call,
                                    std::shared_ptr<const net::ConnectionStatus> client = nullptr);

}  // namespace quorvane::server
