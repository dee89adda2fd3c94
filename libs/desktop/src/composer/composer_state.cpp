#include "quorvane/desktop/composer/composer_state.hpp"

namespace quorvane::desktop::composer {

ComposerState::ComposerState(const std::filesystem::path& data_dir)
    : flows(data_dir / "flows"), autosave(data_dir / "flows" / ".autosave") {}

std::shared_ptr<agents::MemoryRegistry> ComposerState::conversations_for(const std::string& flow_id) {
    std::lock_guard lock(conversations.mutex);
    auto& table = conversations.by_flow[flow_id];
    if (!table) table = std::make_shared<agents::MemoryRegistry>();
    return table;
}

}  // namespace quorvane::desktop::composer
