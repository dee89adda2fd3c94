/*
 * Delivers flow events to registered observers, in the order they were registered. Plain functions
 * are wrapped as callbacks, so emit() handles one kind of observer.
 */
#include "quorvane/agents/callbacks.hpp"

#include <mutex>

#include "quorvane/base/log.hpp"

namespace quorvane::agents {

namespace {

class FunctionCallback final : public FlowCallback {
public:
    explicit FunctionCallback(std::function<void(const FlowEvent&)> fn) : fn_(std::move(fn)) {}
    void on_event(const FlowEvent& event) override { fn_(event); }

private:
    std::function<void(const FlowEvent&)> fn_;
};

}  // namespace

void CallbackManager::register_callback(std::shared_ptr<FlowCallback> callback) {
    std::unique_lock lock(mu_);
    callbacks_.push_back(std::move(callback));
}

void CallbackManager::register_function(std::function<void(const FlowEvent&)> on_event) {
    register_callback(std::make_shared<FunctionCallback>(std::move(on_event)));
}

void CallbackManager::emit(const FlowEvent& event) const {
    // The shared lock lets several threads emit at once, so an observer may be called
    // concurrently. It is held while observers run: on_event must not register a callback on the
    // same manager, since that waits for the exclusive lock.
    std::shared_lock lock(mu_);
    for (const auto& callback : callbacks_) {
        // An observer's fault must not end the run it observes.
        try {
            callback->on_event(event);
        } catch (const std::exception& e) {
            base::logger("quorvane_agents::callbacks")->warn("flow callback failed: {}", e.what());
        } catch (...) {
            base::logger("quorvane_agents::callbacks")->warn("flow callback failed");
        }
    }
}

}  // namespace quorvane::agents
