#include "quorvane/server/conversations/secret_mask.hpp"

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/providers/connections.hpp"

namespace quorvane::server {

std::vector<std::string> studio_secrets() {
    std::vector<std::string> secrets;
    if (auto token = local_token(); token && !token->empty()) secrets.push_back(*token);
    auto connections = read_provider_connections();
    if (!connections) {
        base::logger("quorvane_server::conversations")
            ->warn("conversations: the stored keys were not read to keep them out of a save: {}",
                   connections.error().message);
        return secrets;
    }
    for (const auto& connection : *connections) {
        const std::string_view key = base::trim_unicode_whitespace(connection.api_key);
        if (!key.empty()) secrets.emplace_back(key);
    }
    return secrets;
}

void mask_secrets(nlohmann::json& value, const std::vector<std::string>& secrets) {
    if (secrets.empty()) return;
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (const auto& secret : secrets) text = base::without_secret(std::move(text), secret);
        if (text != value.get_ref<const std::string&>()) value = std::move(text);
        return;
    }
    if (value.is_structured())
        for (auto& item : value) mask_secrets(item, secrets);
}

}  // namespace quorvane::server
