#pragma once
// The event sink of a flow run. Every agent and pipeline of the run holds the
// same manager; each event is handed to every callback in registration order,
// and emit returns only when the last one has finished, so a slow observer
// slows the run down instead of growing a queue.
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "quorvane/agents/flow_event.hpp"

namespace quorvane::agents {

class FlowCallback {
public:
    virtual ~FlowCallback() = default;
    virtual void on_event(const FlowEvent& event) = 0;
};

class CallbackManager {
public:
    static std::shared_ptr<CallbackManager> create() { return std::make_shared<CallbackManager>(); }

    // Waits for an emission in progress to end.
    void register_callback(std::shared_ptr<FlowCallback> callback);
    // A plain function as a callback.
    void register_function(std::function<void(const FlowEvent&)> on_event);

    // Emissions from several threads may run at once, each calling the
    // callbacks in order. Never fails: a callback that throws is skipped over.
    void emit(const FlowEvent& event) const;

private:
    mutable std::shared_mutex mu_;
    std::vector<std::shared_ptr<FlowCallback>> callbacks_;
};

using CallbackHandle = std::shared_ptr<CallbackManager>;

}  // namespace quorvane::agents
