#pragma once
// One streamed model call running on its own thread and writing into a
// bounded channel that the caller reads. Dropping the call (or `abandon`)
// before it ended aborts the transfer and releases a producer that waits on
// a full channel; no further event is delivered.
#include <cstddef>
#include <memory>
#include <optional>

#include "quorvane/llm_core/provider.hpp"

namespace quorvane::llm_core {

class StreamCall {
public:
    static StreamCall start(std::shared_ptr<const LlmProvider> provider, LlmRequest request,
                            std::size_t capacity = kStreamChannelCapacity);

    StreamCall(StreamCall&&) noexcept;
    StreamCall& operator=(StreamCall&&) noexcept;
    ~StreamCall();  // abandon()

    // The next event, waiting for it; nullopt when the call has ended and
    // every event was taken.
    std::optional<StreamEvent> next();
    // Waits for the call to end and gives its result. Events not taken yet
    // are dropped (read them with next() first to keep them).
    Status finish();
    // Stops the call now, without further events.
    void abandon();

private:
    struct State;
    explicit StreamCall(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorvane::llm_core
