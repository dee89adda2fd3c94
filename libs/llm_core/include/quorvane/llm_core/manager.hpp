#pragma once
// The registry of model providers by name. Filled before a run starts and only
// read afterwards, so lookups take no lock; the providers themselves take
// concurrent calls.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/llm_core/provider.hpp"

namespace quorvane::llm_core {

class LlmManager {
public:
    LlmManager() = default;

    // Keys the provider by its own name: a new name goes to the end of names(),
    // and a provider registered earlier under the same name is replaced.
    void register_provider(std::shared_ptr<LlmProvider> provider);
    // Exactly that name (byte for byte), or null. A miss is the caller's to report.
    std::shared_ptr<LlmProvider> get(std::string_view name) const;
    // Names in order of first registration, each once.
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::shared_ptr<LlmProvider>> providers_;
};

// The sentence a caller reports for a name that is not registered.
std::string provider_not_found(std::string_view name);

}  // namespace quorvane::llm_core
