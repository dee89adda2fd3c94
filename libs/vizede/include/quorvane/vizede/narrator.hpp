#pragma once
// One run's narrator: model output, finished legs and tool calls become the
// run events the Studio page and the remote task service read, whatever
// ran the agent (the relay, or a stream reader calling it directly).
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/relay/stream_client.hpp"
#include "quorvane/vizede/events.hpp"

namespace quorvane::vizede {

// Every string inside the value cut by `relay::clip_text` to `limit` bytes;
// keys stay whole.
nlohmann::json clip_json_strings(nlohmann::json value, std::size_t limit);

class Narrator final : public relay::ServerRunObserver {
public:
    Narrator(EventSink sink, std::string task_id, std::string run_id)
        : sink_(std::move(sink)), task_id_(std::move(task_id)), run_id_(std::move(run_id)) {}

    void stream_delta(std::string_view stream_type, std::string_view content) override {
        narrate_llm_delta(stream_type, content);
    }
    void leg_finished(const relay::LegRecord& leg) override { narrate_leg_finished(leg); }
    void tool_started(std::string_view tool_id, std::string_view name, std::string_view input) override {
        narrate_tool_started(tool_id, name, input);
    }
    void tool_finished(std::string_view tool_id, std::string_view name, std::string_view output, bool is_error,
                       std::uint64_t duration_ms) override {
        narrate_tool_finished(tool_id, name, output, is_error, duration_ms);
    }

    void narrate_llm_delta(std::string_view stream_type, std::string_view content) const;
    void narrate_leg_finished(const relay::LegRecord& leg) const;
    void narrate_tool_started(std::string_view tool_id, std::string_view name, std::string_view input) const;
    void narrate_tool_finished(std::string_view tool_id, std::string_view name, std::string_view output, bool is_error,
                               std::uint64_t duration_ms) const;

private:
    void emit(nlohmann::json event) const { emit_run_event(sink_, task_id_, run_id_, std::move(event)); }

    EventSink sink_;
    std::string task_id_;
    std::string run_id_;
};

}  // namespace quorvane::vizede
