#include "quorvane/vizede/memory_switch.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quorvane/agent_tools/memory/memory_client.hpp"

namespace quorvane::vizede {
namespace {

class EndingWithLine final : public tasks::RunHandle {
public:
    EndingWithLine(std::unique_ptr<tasks::RunHandle> inner, std::string line)
        : inner_(std::move(inner)), line_(std::move(line)) {}

    tasks::RunExit wait() override {
        std::call_once(once_, [&] {
            exit_ = inner_->wait();
            std::string& tail = exit_.output_tail.emplace(exit_.output_tail.value_or(""));
            if (!tail.empty()) tail += "\n";
            tail += "--- " + line_;
        });
        return exit_;
    }
    void cancel() override { inner_->cancel(); }

private:
    std::unique_ptr<tasks::RunHandle> inner_;
    std::string line_;
    std::once_flag once_;
    tasks::RunExit exit_;
};

}  // namespace

std::optional<std::string> memory_withheld_line(const std::vector<std::string>& memories) {
    if (memories.empty() || agent_tools::user_memory_setting()) return std::nullopt;
    std::vector<std::string> quoted;
    for (const auto& name : memories) quoted.push_back("\"" + name + "\"");
    return fmt::format(
        "Quorvane Memory is off (Settings → Privacy): this run went without its {} {} — nothing was recalled from "
        "{} or written back, and {} tools were not offered",
        memories.size() == 1 ? "memory" : "memories", fmt::join(quoted, ", "), memories.size() == 1 ? "it" : "them",
        memories.size() == 1 ? "its" : "their");
}

std::vector<std::string> take_memories_off(agents::FlowDefinition& flow) {
    std::vector<std::string> names;
    for (auto& node : flow.nodes) {
        auto& config = node.data.agent_config;
        if (!config || !config->memory_agent) continue;
        auto name = agents::worn_memory(*config);
        config->memory_agent.reset();
        if (name && std::ranges::find(names, *name) == names.end()) names.push_back(std::move(*name));
    }
    return names;
}

std::unique_ptr<tasks::RunHandle> ending_with_line(std::unique_ptr<tasks::RunHandle> inner, std::string line) {
    return std::make_unique<EndingWithLine>(std::move(inner), std::move(line));
}

}  // namespace quorvane::vizede
