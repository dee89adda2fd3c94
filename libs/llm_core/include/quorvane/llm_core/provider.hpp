#pragma once
// The interface of a model provider. A provider object is shared by every
// caller of one registry and takes concurrent calls. Calls block the calling
// thread; `stop` ends a call early (the transfer is aborted and a stream sends
// no further event). `StreamCall` runs a stream on a thread of its own.
#include <stop_token>
#include <string>

#include "quorvane/llm_core/error.hpp"
#include "quorvane/llm_core/event_channel.hpp"
#include "quorvane/llm_core/request.hpp"

namespace quorvane::llm_core {

class LlmProvider {
public:
    virtual ~LlmProvider() = default;

    // The name under which the provider is registered.
    virtual std::string name() const = 0;
    // One chat request answered whole.
    virtual Result<LlmResponse> complete(const LlmRequest& request, std::stop_token stop = {}) const = 0;
    // One chat request answered as events into `sink`; the sink is closed when
    // the call returns. A failure is sent as an Error event first when the
    // answer had begun (see the provider's notes).
    virtual Status stream(const LlmRequest& request, EventSender sink, std::stop_token stop = {}) const = 0;
};

}  // namespace quorvane::llm_core
