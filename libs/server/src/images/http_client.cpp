/*
 * Gives the image code what it shares for talking to vendors: one HTTP client, the base URL of
 * each vendor, status texts, the wait between polls and the time in whole seconds. The client and
 * the poll scale are made on first use and kept as long as the process runs.
 */
#include "quorvane/server/images/http_client.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "quorvane/net/response.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"

namespace quorvane::server {

const net::HttpClient& image_http_client() {
    // Never deleted, so no static destructor can take the client away from a request still running
    // at exit.
    static const net::HttpClient* client = new net::HttpClient([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio";
        options.timeouts.connect = std::chrono::milliseconds(0);
        options.timeouts.total = std::chrono::seconds(180);
        options.follow_redirects = true;
        // Renders, clips and catalogs are far smaller; a link to anything
        // larger (or endless) fails instead of filling the server's memory.
        options.max_body_bytes = kMaxImageAnswerBytes;
        return options;
    }());
    return *client;
}

Result<std::string> image_vendor_base(ImageVendor vendor) {
    switch (vendor) {
        case ImageVendor::ModelsLab: return provider_api_host("modelslab", "https://modelslab.com");
        case ImageVendor::Venice: return provider_api_host("venice", "https://api.venice.ai");
        case ImageVendor::Siray: return provider_api_host("siray", "https://api.siray.ai");
        case ImageVendor::OpenRouter: return provider_api_host("openrouter", "https://openrouter.ai");
    }
    return fail(Error::Kind::Internal, "unknown image vendor");
}

Result<std::string> siray_catalog_base() { return provider_catalog_host("siray", "https://siray.ai"); }

std::string status_text(int status) {
    const char* reason = net::status_reason(status);
    std::string text = std::to_string(status);
    if (reason != nullptr && *reason != '\0') text += std::string(" ") + reason;
    return text;
}

std::chrono::milliseconds image_poll_time(double seconds) {
    // Read from the environment once, so a later change has no effect. The whole text must be a
    // finite number above 0: "0.5" turns a 5 second wait into 2500 ms, while "2x", "0" or "-1"
    // leave it at 5000 ms.
    static const double scale = [] {
        const char* text = std::getenv("QUORVANE_IMAGE_POLL_SCALE");
        if (text == nullptr) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        return end != text && *end == '\0' && std::isfinite(value) && value > 0 ? value : 1.0;
    }();
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * scale * 1000.0));
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives 0; the cast alone would turn it into a huge number.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace quorvane::server
