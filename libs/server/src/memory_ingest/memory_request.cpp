/*
 * Builds requests for the memory service's account API and holds the one HTTP client they are sent
 * with. memory_path fills ids into a path, account_api_request joins that to the base URL and adds
 * the token, and the caller sends the result through memory_service_client.
 */
#include "quorvane/server/memory_ingest/memory_request.hpp"

#include "quorvane/server/common/safe_slug.hpp"

namespace quorvane::server {

const net::HttpClient& memory_service_client() {
    // Never destroyed: requests may still be in flight on other threads at exit.
    static const net::HttpClient* client = [] {
        net::ClientOptions options;
        options.user_agent = std::string(kMemoryClientSettings.user_agent);
        options.timeouts.connect = kMemoryClientSettings.connect_timeout;
        options.timeouts.total = kMemoryClientSettings.total_timeout;
        options.follow_redirects = false;  // the account token stays with the service
        return new net::HttpClient(std::move(options));
    }();
    return *client;
}

net::ClientRequest account_api_request(const MemoryServiceAddress& address, std::string_view method,
                                       std::string_view suffix) {
    memory_service_client();  // the client exists before any of its requests
    net::ClientRequest request;
    request.method = std::string(method);
    request.url = address.base_url + "/api/v1/memory" + std::string(suffix);
    // An address without a token, such as one guarded_address has stripped, gives a request with
    // no Authorization header.
    if (address.token) request.headers.set("Authorization", "Bearer " + *address.token);
    return request;
}

// Each {} takes the next id after safe_slug. With more slots than ids, the rest of the pattern is
// copied as it stands, braces included; surplus ids are ignored.
std::string memory_path(std::string_view pattern, std::initializer_list<std::string_view> ids) {
    std::string path;
    auto id = ids.begin();
    while (!pattern.empty()) {
        auto slot = pattern.find("{}");
        if (slot == std::string_view::npos || id == ids.end()) {
            path += pattern;
            break;
        }
        path += pattern.substr(0, slot);
        path += safe_slug(*id++);
        pattern.remove_prefix(slot + 2);
    }
    return path;
}

}  // namespace quorvane::server
