/*
 * Keeps the stores for saved and autosaved flows, the conversation memories that runs of one
 * project and flow share, and the stop of the runs still going. The conversation table and the run
 * table have a mutex each, held around every access here.
 */
#include "quorvane/desktop/composer/composer_state.hpp"

#include <vector>

namespace quorvane::desktop::composer {

ComposerState::ComposerState(const std::filesystem::path& data_dir)
    : flows(data_dir / "flows"), autosave(data_dir / "flows" / ".autosave") {}

std::shared_ptr<agents::MemoryRegistry> ComposerState::conversations_for(const std::string& project,
                                                                         const std::string& flow_id) {
    std::lock_guard lock(conversations.mutex);
    auto& table = conversations.by_flow[{project, flow_id}];
    if (!table) table = std::make_shared<agents::MemoryRegistry>();
    return table;
}

void ComposerState::stop_all_runs(std::chrono::milliseconds wait) {
    std::vector<RunStop> stops;
    {
        std::lock_guard lock(runs->mutex);
        for (const auto& [id, stop] : runs->flags) stops.push_back(stop);
    }
    // Requested on copies with the mutex released, since a run's thread needs that mutex to lower
    // `live` before the wait below can end early.
    for (const auto& stop : stops) stop.request();
    std::unique_lock lock(runs->mutex);
    runs->ended.wait_for(lock, wait, [this] { return runs->live == 0; });
}

void ComposerState::forget_conversations(const std::string& flow_id) {
    std::lock_guard lock(conversations.mutex);
    std::erase_if(conversations.by_flow, [&](const auto& entry) { return entry.first.second == flow_id; });
}

}  // namespace quorvane::desktop::composer
