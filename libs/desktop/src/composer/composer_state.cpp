#include "quorvane/desktop/composer/composer_state.hpp"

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

void ComposerState::forget_conversations(const std::string& flow_id) {
    std::lock_guard lock(conversations.mutex);
    std::erase_if(conversations.by_flow, [&](const auto& entry) { return entry.first.second == flow_id; });
}

}  // namespace quorvane::desktop::composer
