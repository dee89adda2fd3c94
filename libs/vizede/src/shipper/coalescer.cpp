#include "quorvane/vizede/shipper/coalescer.hpp"

#include <chrono>

namespace quorvane::vizede {
namespace {

using nlohmann::json;

const std::string* text_member(const json& event, const char* name) {
    auto it = event.find(name);
    if (it == event.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

std::string text_or(const json& event, const char* name, std::string fallback) {
    const std::string* value = text_member(event, name);
    return value != nullptr ? *value : std::move(fallback);
}

}  // namespace

Coalescer::Coalescer()
    : clock_([] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }) {}

json Coalescer::wrap_event(const std::string& run_id, const std::string& task_id, const std::string& event_type,
                           json payload) {
    std::uint64_t& next = sequences_[run_id];
    const std::uint64_t seq = next++;
    // nlohmann::json keeps its keys sorted, which is the envelope's order.
    json envelope = json::object();
    envelope["event_type"] = event_type;
    envelope["payload"] = std::move(payload);
    envelope["run_id"] = run_id;
    envelope["seq"] = seq;
    envelope["task_id"] = task_id;
    envelope["ts"] = base::format_rfc3339_nanos(clock_());
    return envelope;
}

std::optional<json> Coalescer::take_buffer(std::map<std::pair<std::string, std::string>, Buffer>::iterator it,
                                           const std::string& task_id) {
    const std::string run_id = it->first.first;
    const std::string node_id = it->first.second;
    Buffer buffer = std::move(it->second);
    buffers_.erase(it);
    json merged = json::object();
    merged["type"] = "llm_text";
    if (!node_id.empty()) merged["node_id"] = node_id;
    if (!buffer.text.empty()) merged["text"] = std::move(buffer.text);
    if (!buffer.reasoning.empty()) merged["reasoning"] = std::move(buffer.reasoning);
    return wrap_event(run_id, task_id, "llm_text", std::move(merged));
}

std::optional<json> Coalescer::flush_node(const std::string& run_id, const std::string& task_id,
                                          const std::string& node_id) {
    auto it = buffers_.find({run_id, node_id});
    if (it == buffers_.end()) return std::nullopt;
    return take_buffer(it, task_id);
}

std::vector<json> Coalescer::flush_all() {
    std::vector<json> out;
    while (!buffers_.empty()) {
        auto it = buffers_.begin();
        const std::string task_id = it->second.task_id;
        if (auto merged = take_buffer(it, task_id)) out.push_back(std::move(*merged));
    }
    return out;
}

std::vector<json> Coalescer::push(const json& event) {
    if (!event.is_object()) return {};
    const std::string* run_id = text_member(event, "run_id");
    const std::string* task_id = text_member(event, "task_id");
    if (run_id == nullptr || task_id == nullptr) return {};
    const std::string type = text_or(event, "type", "unknown");
    const std::string node_id = text_or(event, "node_id", "");

    if (type == "LlmDelta") {
        Buffer& buffer = buffers_[{*run_id, node_id}];
        buffer.task_id = *task_id;
        const std::string* content = text_member(event, "content");
        const std::string* delta_type = text_member(event, "delta_type");
        std::string& into = (delta_type != nullptr && *delta_type == "reasoning") ? buffer.reasoning : buffer.text;
        if (content != nullptr) into += *content;
        return {};
    }

    std::vector<json> out;
    if (type == "run_finished") {
        auto it = buffers_.lower_bound({*run_id, std::string()});
        while (it != buffers_.end() && it->first.first == *run_id) {
            auto next = std::next(it);
            if (auto merged = take_buffer(it, *task_id)) out.push_back(std::move(*merged));
            it = next;
        }
    } else if (auto merged = flush_node(*run_id, *task_id, node_id)) {
        out.push_back(std::move(*merged));
    }
    out.push_back(wrap_event(*run_id, *task_id, type, event));
    // The remote service numbers a run's events from 0 after its end: the
    // counter goes with run_finished, so a later event of the same run id
    // starts a new sequence.
    if (type == "run_finished") sequences_.erase(*run_id);
    return out;
}

}  // namespace quorvane::vizede
