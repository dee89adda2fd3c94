/*
 * Keeps a name list for the order beside a hash map for the lookup; registering updates both.
 */
#include "quorvane/llm_core/manager.hpp"

#include <algorithm>

namespace quorvane::llm_core {

void LlmManager::register_provider(std::shared_ptr<LlmProvider> provider) {
    if (!provider) return;
    std::string name = provider->name();
    // Replacing a provider keeps its place in the list, and callers still holding the old one keep
    // it alive.
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    providers_[std::move(name)] = std::move(provider);
}

std::shared_ptr<LlmProvider> LlmManager::get(std::string_view name) const {
    auto it = providers_.find(std::string(name));
    return it == providers_.end() ? nullptr : it->second;
}

std::string provider_not_found(std::string_view name) { return "Provider '" + std::string(name) + "' not found"; }

}  // namespace quorvane::llm_core
