/*
 * Runs a provider's stream on a worker thread and hands its events to the caller through a bounded
 * channel. next() takes events until the channel ends, then finish() joins the worker and gives
 * its Status once; a second finish() fails. Destroying or assigning over an unfinished call stops
 * and joins the worker instead, dropping its result.
 */
#include "quorvane/llm_core/stream_call.hpp"

#include <thread>

namespace quorvane::llm_core {

struct StreamCall::State {
    EventReceiver receiver;
    std::stop_source stop;
    std::thread worker;
    // Written by the worker before it ends; read only after join().
    std::optional<Status> result;

    void join() {
        if (worker.joinable()) worker.join();
    }
};

StreamCall StreamCall::start(std::shared_ptr<const LlmProvider> provider, LlmRequest request, std::size_t capacity) {
    auto state = std::make_unique<State>();
    auto [sender, receiver] = make_event_channel(capacity);
    state->receiver = std::move(receiver);
    // The worker writes through this pointer. It stays valid when the StreamCall is moved, since
    // only the unique_ptr moves, and both ways of ending join before State is freed.
    State* raw = state.get();
    state->worker = std::thread([raw, provider = std::move(provider), request = std::move(request),
                                 sender = std::move(sender), stop = state->stop.get_token()]() mutable {
        raw->result = provider->stream(request, std::move(sender), stop);
    });
    return StreamCall(std::move(state));
}

StreamCall::StreamCall(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamCall::StreamCall(StreamCall&&) noexcept = default;

StreamCall& StreamCall::operator=(StreamCall&& other) noexcept {
    if (this != &other) {
        abandon();
        state_ = std::move(other.state_);
    }
    return *this;
}

StreamCall::~StreamCall() { abandon(); }

std::optional<StreamEvent> StreamCall::next() {
    if (!state_) return std::nullopt;
    return state_->receiver.recv();
}

Status StreamCall::finish() {
    if (!state_) return fail(other_error("stream call already finished"));
    // Leaving the channel first releases a producer that waits on a full channel.
    state_->receiver.close();
    state_->join();
    Status result = state_->result.value_or(fail(other_error("stream call ended without a result")));
    state_.reset();
    return result;
}

void StreamCall::abandon() {
    if (!state_) return;
    // Stop is set before the channel closes, so a producer released from a full channel already
    // finds the request when it looks.
    state_->stop.request_stop();
    state_->receiver.close();
    state_->join();
    state_.reset();
}

}  // namespace quorvane::llm_core
