#include "quorvane/server/mcp/masked_list.hpp"

#include <string>
#include <string_view>

#include "quorvane/agent_tools/tasks/task_text.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/connections.hpp"

namespace quorvane::server::mcp {
namespace {

using Json = nlohmann::json;

// The members of an entry that map names to values handed to the server.
constexpr std::string_view kNamedValues[] = {"env", "headers"};

std::string masked_value(std::string_view value) {
    return base::trim_unicode_whitespace(value).empty() ? std::string(value) : masked_key(value);
}

// An address with its password and the values of its query named as secrets
// masked; the rest, and an address that holds neither, as it is.
std::string masked_url(const std::string& url) {
    std::string out = url;
    const auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto end = std::min(out.find_first_of("/?#", start), out.size());
        const auto at = out.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const auto colon = out.find(':', start);
            if (colon != std::string::npos && colon < at && colon + 1 < at)
                out.replace(colon + 1, at - colon - 1, masked_key(std::string_view(out).substr(colon + 1, at - colon - 1)));
        }
    }
    const auto question = out.find('?');
    if (question == std::string::npos) return out;
    const auto fragment = std::min(out.find('#', question), out.size());
    std::string query;
    std::string_view rest = std::string_view(out).substr(question + 1, fragment - question - 1);
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && equals + 1 < pair.size() &&
            agent_tools::is_secret_key(pair.substr(0, equals)))
            query += std::string(pair.substr(0, equals + 1)) + masked_key(pair.substr(equals + 1));
        else
            query += pair;
        if (amp == std::string_view::npos) break;
        query += '&';
        rest = rest.substr(amp + 1);
    }
    return out.substr(0, question + 1) + query + out.substr(fragment);
}

Json masked_entry(const Json& entry) {
    Json out = entry;
    for (const std::string_view member : kNamedValues) {
        auto values = out.find(member);
        if (values == out.end() || !values->is_object()) continue;
        for (auto& [name, value] : values->items())
            if (value.is_string() && agent_tools::is_secret_key(name)) value = masked_value(value.get<std::string>());
    }
    if (auto url = out.find("url"); url != out.end() && url->is_string()) *url = masked_url(url->get<std::string>());
    return out;
}

using Mask = std::string (*)(const std::string&);

std::string masked_named(const std::string& value) { return masked_value(value); }

// `sent` back to `stored` when it is the masked form of a credential stored
// (or that form trimmed, as the page's editor trims each value it reads).
void keep_if_masked(Json& sent, const Json* stored, Mask mask) {
    if (!stored || !sent.is_string() || !stored->is_string()) return;
    const auto& secret = stored->get_ref<const std::string&>();
    const std::string masked = mask(secret);
    const auto& value = sent.get_ref<const std::string&>();
    if (masked != secret && (value == masked || value == base::trim_unicode_whitespace(masked))) sent = *stored;
}

const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json masked_server_list(const Json& list) {
    if (!list.is_object()) return list;
    Json out = Json::object();
    for (const auto& [name, entry] : list.items()) out[name] = entry.is_object() ? masked_entry(entry) : entry;
    return out;
}

Json with_kept_credentials(Json sent, const Json& stored) {
    if (!sent.is_object() || !stored.is_object()) return sent;
    for (auto& [server, entry] : sent.items()) {
        const Json* before = member(stored, server);
        if (!entry.is_object() || !before || !before->is_object()) continue;
        for (const std::string_view values : kNamedValues) {
            auto now = entry.find(values);
            const Json* then = member(*before, values);
            if (now == entry.end() || !now->is_object() || !then) continue;
            for (auto& [name, value] : now->items())
                if (agent_tools::is_secret_key(name)) keep_if_masked(value, member(*then, name), masked_named);
        }
        if (auto url = entry.find("url"); url != entry.end()) keep_if_masked(*url, member(*before, "url"), masked_url);
    }
    return sent;
}

}  // namespace quorvane::server::mcp
