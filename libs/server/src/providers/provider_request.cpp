#include "provider_request.hpp"

#include <algorithm>

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/sdk/openai_compat.hpp"

namespace quorvane::server::provider_request {

bool is_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

ProviderError unreachable(std::string_view display_name, std::string_view why) {
    return ProviderError::failed(std::string(display_name) + " unreachable: " + std::string(why));
}

ProviderResult<net::ClientResponse> get(const net::HttpClient& client, std::string_view display_name,
                                        std::string url, const std::vector<std::pair<std::string, std::string>>& headers,
                                        bool hide_url) {
    for (const auto& [name, value] : headers) {
        if (!is_header_value(value))
            return std::unexpected(unreachable(display_name, "the key cannot be sent as a header value"));
    }
    net::ClientRequest request = net::ClientRequest::get(url);
    for (const auto& [name, value] : headers) request.headers.set(name, value);
    auto answer = client.send(request);
    if (!answer) {
        std::string why = answer.error().message;
        if (hide_url) {
            // The URL may carry what the provider treats as private; the
            // sentence is shown and logged.
            for (auto at = why.find(url); !url.empty() && at != std::string::npos; at = why.find(url, at))
                why.replace(at, url.size(), "the provider");
        }
        return std::unexpected(unreachable(display_name, why));
    }
    return std::move(*answer);
}

std::string query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        out += out.empty() ? "?" : "&";
        out += agent_tools::percent_encode(name) + "=" + agent_tools::percent_encode(value);
    }
    return out;
}

std::string body_text(const net::ClientResponse& answer) {
    return sdk::decode_body_text(answer.body, answer.headers.value_or("Content-Type", ""));
}

}  // namespace quorvane::server::provider_request
