#include "quorvane/server/providers/http_client.hpp"

namespace quorvane::server {

const net::HttpClient& providers_http_client() {
    static const net::HttpClient client([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio";
        options.timeouts.total = std::chrono::seconds(45);
        return options;
    }());
    return client;
}

}  // namespace quorvane::server
