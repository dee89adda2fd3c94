/*
 * Sends one GET for a provider client and helps with what surrounds it, the query string before
 * and the body text after. An error status is not a failure here, so the caller has to look at it.
 */
#include "provider_request.hpp"

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/server/common/header_values.hpp"
#include "quorvane/sdk/openai_compat.hpp"

namespace quorvane::server::provider_request {

Result<net::ClientResponse> get(const net::HttpClient& client, std::string_view display_name, std::string url,
                                const std::vector<std::pair<std::string, std::string>>& headers, bool hide_url) {
    // All values are tested before the request is built, so one that cannot be sent stops the call
    // with no traffic.
    for (const auto& [name, value] : headers) {
        if (!header_can_carry(value))
            return std::unexpected(provider_key_rejected(std::string(kUnsendableKeySentence)));
    }
    net::ClientRequest request = net::ClientRequest::get(url);
    for (const auto& [name, value] : headers) request.headers.set(name, value);
    auto answer = client.send(request);
    if (!answer) {
        std::string why = answer.error().message;
        // The search repeats because the message may hold the URL more than once. An empty URL is
        // left out, since it would match everywhere and the loop would not end.
        if (hide_url) {
            // The URL may carry what the provider treats as private; the
            // sentence is shown and logged.
            for (auto at = why.find(url); !url.empty() && at != std::string::npos; at = why.find(url, at))
                why.replace(at, url.size(), "the provider");
        }
        return std::unexpected(provider_unreachable(display_name, why));
    }
    return std::move(*answer);
}

// Without pairs the result is empty, with no question mark, so it can be appended to a URL as it
// is. Names are encoded like the values.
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
