/*
 * Decides which host a provider's requests go to and how long they may take, with environment
 * variables overriding the built-in values. Each kind has one variable for its API host and one
 * for its catalog host, and both are read through host_setting. A host that fails
 * check_provider_host is an error, while a bad timeout only logs a warning and falls back. The
 * variables are read anew on each call.
 */
#include "quorvane/server/providers/provider_hosts.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

#include <boost/url/parse.hpp>

#include "quorvane/base/log.hpp"

namespace quorvane::server {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{45'000};
constexpr const char* kTimeoutVariable = "QUORVANE_PROVIDER_TIMEOUT_MS";

// The cast to unsigned char is needed because toupper is undefined for negative values.
std::string upper(std::string_view kind) {
    std::string out(kind);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    // A URL writes an IPv6 host in brackets, which inet_pton does not accept, so they are removed
    // before parsing.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr address{};
        return ::inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    const std::string text(host);
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

Result<std::string> host_setting(const std::string& variable, std::string_view builtin) {
    const char* raw = std::getenv(variable.c_str());
    // An empty variable counts as unset. The built-in host is returned without a check.
    if (!raw || !*raw) return std::string(builtin);
    auto checked = check_provider_host(raw);
    if (!checked) return std::unexpected(checked.error().with_context("the setting " + variable + " is refused"));
    return checked;
}

}  // namespace

std::string provider_host_variable(std::string_view kind) { return "QUORVANE_PROVIDER_HOST_" + upper(kind); }

std::string provider_catalog_host_variable(std::string_view kind) {
    return "QUORVANE_PROVIDER_CATALOG_HOST_" + upper(kind);
}

Result<std::string> check_provider_host(std::string_view value) {
    std::string_view text = value;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return fail(Error::Kind::InvalidInput, "it is not an absolute URL");
    const auto& url = *parsed;
    const std::string scheme(url.scheme());
    if (scheme != "https" && scheme != "http")
        return fail(Error::Kind::InvalidInput, "only https:// hosts are allowed");
    if (url.encoded_host().empty()) return fail(Error::Kind::InvalidInput, "it names no host");
    if (url.has_userinfo() || !url.encoded_path().empty() || url.has_query() || url.has_fragment())
        return fail(Error::Kind::InvalidInput, "give only the scheme, the host and an optional port");
    if (scheme == "http" && !is_loopback_host(std::string(url.encoded_host())))
        return fail(Error::Kind::InvalidInput, "a host that is not loopback must use https://");
    return std::string(text);
}

Result<std::string> provider_api_host(std::string_view kind, std::string_view builtin) {
    return host_setting(provider_host_variable(kind), builtin);
}

Result<std::string> provider_catalog_host(std::string_view kind, std::string_view builtin) {
    return host_setting(provider_catalog_host_variable(kind), builtin);
}

std::chrono::milliseconds provider_request_timeout() {
    const char* raw = std::getenv(kTimeoutVariable);
    if (!raw || !*raw) return kDefaultTimeout;
    const std::string_view text(raw);
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number above zero: "1500ms", "0" and a value too large for long
    // long all lead to the default.
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) {
        base::logger("quorvane_server::providers")
            ->warn("{} is not a positive whole number of milliseconds; using {} ms", kTimeoutVariable,
                   kDefaultTimeout.count());
        return kDefaultTimeout;
    }
    return std::chrono::milliseconds(value);
}

}  // namespace quorvane::server
