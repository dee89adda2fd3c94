#pragma once
// Streamed model text arrives as many small LlmDelta events; before anything
// is redacted, spooled or shipped, the coalescer merges one run node's deltas
// into a single "llm_text" event and wraps every outgoing event in an
// envelope with the run's own sequence number. Owned by the shipper thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/time.hpp"

namespace quorvane::vizede {

class Coalescer {
public:
    using Clock = std::function<base::NanoTime()>;
    Coalescer();
    explicit Coalescer(Clock clock) : clock_(std::move(clock)) {}

    // Takes one event and gives the envelopes to ship now, in order. An event
    // without a text run_id and task_id is dropped (tasks_changed has none).
    std::vector<nlohmann::json> push(const nlohmann::json& event);

    // The merged event of (run, node) wrapped with `task_id`, removing the
    // buffer; nothing when the node has no buffered deltas.
    std::optional<nlohmann::json> flush_node(const std::string& run_id, const std::string& task_id,
                                             const std::string& node_id);

    // Every run's buffered deltas, wrapped; used when the queue closes so no
    // streamed text is lost with the last batch.
    std::vector<nlohmann::json> flush_all();

    // The envelope: event_type, payload, run_id, seq, task_id, ts (keys in
    // ascending order). Takes the run's next sequence number.
    nlohmann::json wrap_event(const std::string& run_id, const std::string& task_id, const std::string& event_type,
                              nlohmann::json payload);

    std::size_t buffered_nodes() const { return buffers_.size(); }

private:
    struct Buffer {
        std::string text;
        std::string reasoning;
        std::string task_id;  // the task of the last delta, for a flush at close
    };
    std::optional<nlohmann::json> take_buffer(std::map<std::pair<std::string, std::string>, Buffer>::iterator it,
                                              const std::string& task_id);

    Clock clock_;
    std::map<std::string, std::uint64_t> sequences_;
    std::map<std::pair<std::string, std::string>, Buffer> buffers_;
};

}  // namespace quorvane::vizede
