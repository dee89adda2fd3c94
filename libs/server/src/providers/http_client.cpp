#include "quorvane/server/providers/http_client.hpp"

namespace quorvane::server {

const net::HttpClient& providers_http_client() {
    static const net::HttpClient client([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio";
        options.timeouts.total = std::chrono::seconds(45);
        // Custom tools and vendors put keys in headers of their own, which
        // curl would repeat to another host on a redirect.
        options.follow_redirects = false;
        return options;
    }());
    return client;
}

}  // namespace quorvane::server
