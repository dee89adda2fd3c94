#include "quorvane/relay/relay_target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "quorvane/base/loopback.hpp"
#include "quorvane/core/services/git_remote.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::relay {

namespace {

bool plain_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '/';
}

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string effective_port(const boost::urls::url_view& url) {
    if (url.has_port()) return std::string(url.port());
    if (url.scheme() == "https") return "443";
    if (url.scheme() == "http") return "80";
    return "";
}

// An address as the refusals name it: the server logs them, and a custom
// model's address may carry a user name and password.
std::string shown(std::string_view url) { return core::strip_url_user_info(url); }

}  // namespace

std::string relay_target_in_messages(std::string_view url) { return shown(url); }

Result<RelayTarget> check_relay_target(std::string_view target, std::string_view path, std::string_view local_base,
                                       const std::vector<RelayModel>& models,
                                       const std::optional<std::string>& local_token) {
    const std::string t = without_trailing_slashes(base::trim_unicode_whitespace(target));
    std::string_view p = path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);

    if (!p.empty()) {
        for (char c : p) {
            if (!plain_char(c))
                return fail(Error::Kind::Refused, "Quorvane Studio will not relay the path " + base::debug_quoted(p) +
                                                      ": only plain path segments are carried");
        }
        for (std::size_t at = 0; at <= p.size();) {
            auto end = p.find('/', at);
            if (end == std::string_view::npos) end = p.size();
            const std::string_view piece = p.substr(at, end - at);
            if (piece.find_first_not_of('.') == std::string_view::npos)
                return fail(Error::Kind::Refused, "Quorvane Studio will not relay the path " + base::debug_quoted(p) +
                                                      ": a dot segment or an empty one would leave the target");
            at = end + 1;
        }
    }

    RelayTarget out;
    bool carries_model_key = false;
    const std::string bridge = without_trailing_slashes(local_base) + "/api/bridge/v1";
    if (t == bridge) {
        if (local_token) out.headers.emplace_back("x-quorvane-token", *local_token);
    } else {
        const RelayModel* match = nullptr;
        for (const auto& model : models) {
            const std::string base = without_trailing_slashes(base::trim_unicode_whitespace(model.base_url));
            const bool anthropic = model.protocol == std::optional<std::string>("anthropic");
            if (t == base || (anthropic && !base.ends_with("/messages") && t == base + "/v1/messages")) {
                match = &model;
                break;
            }
        }
        if (!match)
            return fail(Error::Kind::Refused,
                        "Quorvane Studio will not relay to " + shown(t) +
                            ": it is neither this Studio's model bridge nor the address of one of your custom models");
        out.headers.emplace_back("authorization", "Bearer " + match->api_key);
        if (match->protocol == std::optional<std::string>("anthropic"))
            out.headers.emplace_back("x-api-key", match->api_key);
        carries_model_key = true;
    }

    out.url = p.empty() ? t : t + "/" + std::string(p);
    auto u = boost::urls::parse_absolute_uri(out.url);
    if (!u)
        return fail(Error::Kind::Refused,
                    "Quorvane Studio will not relay to " + shown(out.url) + ": " + u.error().message());
    auto base_url = boost::urls::parse_absolute_uri(t);
    if (!base_url)
        return fail(Error::Kind::Refused,
                    "Quorvane Studio will not relay to " + shown(t) + ": " + base_url.error().message());

    const std::string base_path = without_trailing_slashes(base_url->encoded_path());
    const std::string u_path(u->encoded_path());
    const bool inside = u->scheme() == base_url->scheme() && u->encoded_host() == base_url->encoded_host() &&
                        effective_port(*u) == effective_port(*base_url) &&
                        (u_path == base_path || u_path.starts_with(base_path + "/")) && !u->has_query() &&
                        !u->has_fragment();
    if (!inside)
        return fail(Error::Kind::Refused,
                    "Quorvane Studio will not relay to " + shown(out.url) + ": it leaves " + shown(t));

    // A key of the user's own must not cross the network in clear text.
    if (carries_model_key && u->scheme() == "http" && !base::is_loopback_host(u->encoded_host()))
        return fail(Error::Kind::Refused,
                    "Quorvane Studio will not send your custom model's key over plain http to " + shown(t));
    return out;
}

}  // namespace quorvane::relay
