/*
 * Sends JSON requests under the account's bearer token and hands back parsed JSON or an internal
 * error. The remote_* wrappers choose the verb, query and body and go through exchange, which
 * builds the URL, calls send_with_account_token and passes the response to read_remote_answer. The
 * context string travels along to prefix send failures and refused answers. Nothing is kept
 * between calls: the token is loaded and an HTTP client built for each request.
 */
#include "quorvane/agent_tools/remote/remote_request.hpp"

#include <quorvane/base/json.hpp>
#include <quorvane/core/services/remote_service.hpp>
#include <quorvane/net/response.hpp>

#include <exception>
#include <memory>

namespace quorvane::agent_tools {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes that form encoding leaves as they are. The ranges are spelled out so that the result does
// not depend on the locale, as std::isalnum would.
bool form_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

std::string url_with_query(std::string_view path, const QueryPairs& query) {
    std::string url = core::api_url(path);
    // A path may already carry a query, so the separator depends on whether the URL has a '?':
    // "/runs?x=1" plus limit=5 gives "/runs?x=1&limit=5".
    if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + form_query(query);
    return url;
}

Result<nlohmann::json> exchange(std::string_view context, std::string_view method, std::string_view path,
                                const QueryPairs& query, const nlohmann::json* body) {
    auto response = send_with_account_token(context, method, url_with_query(path, query), body);
    if (!response) return std::unexpected(std::move(response.error()));
    return read_remote_answer(context, *response);
}

}  // namespace

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 could turn negative
        // and c >> 4 would index before kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (form_safe(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // High nibble first: 0xC3 gives index 12, then 3, so "%C3".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string form_query(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Each pair adds at least "=", so out is empty only before the first one and no '&' leads
        // the text.
        if (!out.empty()) out.push_back('&');
        out += form_encode(key) + "=" + form_encode(value);
    }
    return out;
}

std::string status_with_reason(int status) {
    const char* reason = net::status_reason(status);
    return std::to_string(status) + " " + (reason != nullptr && *reason != '\0' ? reason : "<unknown status code>");
}

// Gives a response for error statuses too; an error here means that no answer arrived. The status
// is judged in read_remote_answer.
Result<net::ClientResponse> send_with_account_token(std::string_view context, std::string_view method,
                                                    const std::string& url, const nlohmann::json* body) {
    auto token = core::load_account_token();
    if (!token) return std::unexpected(internal_error(token.error().message));

    std::unique_ptr<net::HttpClient> client;
    try {
        net::ClientOptions options;
        // The total limit equals the connect limit, so a slow connection uses up the time left for
        // the answer.
        options.timeouts.connect = kRemoteTimeout;
        options.timeouts.total = kRemoteTimeout;
        // A redirect could carry the bearer token to a base the user never named.
        options.follow_redirects = false;
        client = std::make_unique<net::HttpClient>(std::move(options));
    } catch (const std::exception& e) {
        return std::unexpected(internal_error("http client: " + std::string(e.what())));
    }

    net::ClientRequest request =
        body != nullptr ? net::ClientRequest::json(std::string(method), url, *body) : net::ClientRequest::get(url);
    // Set after both factories, so that a call without a body still goes out with the verb the
    // caller named.
    request.method = std::string(method);
    request.headers.set("Authorization", "Bearer " + *token);
    auto response = client->send(request);
    if (!response) return std::unexpected(internal_error(std::string(context) + ": " + response.error().message));
    return std::move(*response);
}

Result<nlohmann::json> read_remote_answer(std::string_view context, const net::ClientResponse& response) {
    // Parsed before the status is checked because both outcomes use it. A body that is not JSON is
    // an error only when the status is ok.
    auto parsed = base::parse_json(response.body);
    if (response.ok()) {
        if (!parsed) return std::unexpected(internal_error("parse response: " + parsed.error().message));
        return std::move(*parsed);
    }
    if (parsed && parsed->is_object()) {
        if (const auto detail = parsed->find("detail"); detail != parsed->end()) {
            // A structured detail, such as a list of field errors, is passed on as its JSON text.
            const std::string text = detail->is_string() ? detail->get<std::string>() : detail->dump();
            return std::unexpected(internal_error(std::string(context) + ": " + text));
        }
    }
    return std::unexpected(internal_error(std::string(context) + ": HTTP " + status_with_reason(response.status)));
}

Result<nlohmann::json> remote_get(std::string_view context, std::string_view path) {
    return exchange(context, "GET", path, {}, nullptr);
}

Result<nlohmann::json> remote_get_query(std::string_view context, std::string_view path, const QueryPairs& query) {
    return exchange(context, "GET", path, query, nullptr);
}

Result<nlohmann::json> remote_get_after_seq(std::string_view context, std::string_view path, std::string after_seq,
                                            std::string limit) {
    return exchange(context, "GET", path, {{"after_seq", std::move(after_seq)}, {"limit", std::move(limit)}}, nullptr);
}

Result<nlohmann::json> remote_get_member_page(std::string_view context, std::string_view path, std::string member_id,
                                              std::string limit) {
    return exchange(context, "GET", path,
                    {{"member_kind", "agent"}, {"member_id", std::move(member_id)}, {"limit", std::move(limit)}},
                    nullptr);
}

Result<nlohmann::json> remote_post_json(std::string_view context, std::string_view path, const nlohmann::json& body) {
    // A non-null body pointer is what makes the request carry JSON, even when the body itself is
    // an empty object.
    return exchange(context, "POST", path, {}, &body);
}

Result<nlohmann::json> remote_put_json(std::string_view context, std::string_view path, const nlohmann::json& body) {
    return exchange(context, "PUT", path, {}, &body);
}

}  // namespace quorvane::agent_tools
