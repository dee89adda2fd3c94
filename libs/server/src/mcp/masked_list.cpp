#include "quorvane/server/mcp/masked_list.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/agent_tools/tasks/task_text.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/mcp/mcp_client.hpp"
#include "quorvane/server/providers/connections.hpp"

namespace quorvane::server::mcp {
namespace {

using Json = nlohmann::json;

// The members of an entry that map names to values handed to the server.
constexpr std::string_view kNamedValues[] = {"env", "headers"};

std::string masked_value(std::string_view value) {
    return base::trim_unicode_whitespace(value).empty() ? std::string(value) : masked_key(value);
}

// The parts of an address that may hold a credential.
enum class UrlPart { Password, Segment, Query };

// What a visit of an address's parts hands back for each: its new text.
using UrlVisit = std::function<std::string(UrlPart, std::string_view name, std::string_view value)>;

// `url` with its password and each segment of its path (of an address with a
// scheme; a segment is named by its place) and the value of each pair of its
// query put as `visit` says; the rest as it is.
std::string each_url_part(const std::string& url, const UrlVisit& visit) {
    std::string out = url;
    const auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto end = std::min(out.find_first_of("/?#", start), out.size());
        const auto at = out.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const auto colon = out.find(':', start);
            if (colon != std::string::npos && colon < at && colon + 1 < at)
                out.replace(colon + 1, at - colon - 1,
                            visit(UrlPart::Password, "", std::string_view(out).substr(colon + 1, at - colon - 1)));
        }
        const auto path = std::min(out.find_first_of("/?#", start), out.size());
        const auto path_end = std::min(out.find_first_of("?#", path), out.size());
        std::string segments;
        std::size_t place = 0;
        for (std::size_t at_segment = path; at_segment < path_end; ++place) {
            const auto slash = std::min(out.find('/', at_segment + 1), path_end);
            const std::string_view segment = std::string_view(out).substr(at_segment + 1, slash - at_segment - 1);
            segments += '/' + visit(UrlPart::Segment, std::to_string(place), segment);
            at_segment = slash;
        }
        out.replace(path, path_end - path, segments);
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
        if (equals != std::string_view::npos && equals + 1 < pair.size())
            query += std::string(pair.substr(0, equals + 1)) +
                     visit(UrlPart::Query, pair.substr(0, equals), pair.substr(equals + 1));
        else
            query += pair;
        if (amp == std::string_view::npos) break;
        query += '&';
        rest = rest.substr(amp + 1);
    }
    return out.substr(0, question + 1) + query + out.substr(fragment);
}

// Whether a part of an address is a credential: its password, a segment of
// its path that reads as a key (hosted servers put one there; Settings' card
// of the server reads it so), a query value named as a secret.
bool is_url_credential(UrlPart part, std::string_view name, std::string_view value) {
    switch (part) {
        case UrlPart::Password: return true;
        case UrlPart::Segment: return looks_like_key(value);
        case UrlPart::Query: return agent_tools::is_secret_key(name);
    }
    return false;
}

// An address with its credentials masked; the rest, and an address that
// holds none, as it is.
std::string masked_url(const std::string& url) {
    return each_url_part(url, [](UrlPart part, std::string_view name, std::string_view value) {
        return is_url_credential(part, name, value) ? masked_key(value) : std::string(value);
    });
}

// What a visit of a command line's words hands back for the key of each (the
// word, or the value of a "--name=value" word) and the word's place.
using WordVisit = std::function<std::string(std::size_t place, std::string_view key)>;

std::string each_word_key(std::string_view word, std::size_t place, const WordVisit& visit) {
    const auto equals = word.starts_with('-') ? word.find('=') : std::string_view::npos;
    if (equals == std::string_view::npos) return visit(place, word);
    return std::string(word.substr(0, equals + 1)) + visit(place, word.substr(equals + 1));
}

// `command` (a command line pasted whole, words between blanks) with the key
// of each word put as `visit` says; the blanks as they are.
std::string each_command_key(std::string_view command, const WordVisit& visit) {
    std::string out;
    std::size_t place = 0;
    for (std::size_t at = 0; at < command.size();) {
        const auto start = std::min(command.find_first_not_of(" \t", at), command.size());
        out += command.substr(at, start - at);
        if (start == command.size()) break;
        const auto end = std::min(command.find_first_of(" \t", start), command.size());
        out += each_word_key(command.substr(start, end - start), place++, visit);
        at = end;
    }
    return out;
}

// A program's key among its words as the MCP host reads it (argument_secrets).
std::string masked_word_key(std::size_t, std::string_view key) {
    return looks_like_key(key) ? masked_key(key) : std::string(key);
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
    if (auto command = out.find("command"); command != out.end() && command->is_string())
        *command = each_command_key(command->get<std::string>(), masked_word_key);
    if (auto args = out.find("args"); args != out.end() && args->is_array()) {
        std::size_t place = 0;
        for (auto& arg : *args)
            if (arg.is_string()) arg = each_word_key(arg.get<std::string>(), place++, masked_word_key);
    }
    return out;
}

const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A stored credential and the form the page was given it in.
struct Credential {
    std::string value;
    std::string masked;
};

// Whether `sent` is the masked form of `credential` (or that form trimmed, as
// the page's editor trims each value it reads).
bool is_mask_of(std::string_view sent, const Credential& credential) {
    return credential.masked != credential.value &&
           (sent == credential.masked || sent == base::trim_unicode_whitespace(credential.masked));
}

void add_credentials(std::vector<Credential>& out, const Json& entry) {
    if (!entry.is_object()) return;
    for (const std::string_view member_name : kNamedValues) {
        const Json* values = member(entry, member_name);
        if (!values || !values->is_object()) continue;
        for (const auto& [name, value] : values->items())
            if (value.is_string() && agent_tools::is_secret_key(name))
                out.push_back({value.get<std::string>(), masked_value(value.get<std::string>())});
    }
    const auto add_key = [&](std::size_t, std::string_view key) {
        if (looks_like_key(key)) out.push_back({std::string(key), masked_key(key)});
        return std::string(key);
    };
    if (const Json* command = member(entry, "command"); command && command->is_string())
        each_command_key(command->get<std::string>(), add_key);
    if (const Json* args = member(entry, "args"); args && args->is_array())
        for (const auto& arg : *args)
            if (arg.is_string()) each_word_key(arg.get<std::string>(), 0, add_key);
    const Json* url = member(entry, "url");
    if (!url || !url->is_string()) return;
    each_url_part(url->get<std::string>(), [&](UrlPart part, std::string_view name, std::string_view value) {
        if (is_url_credential(part, name, value)) out.push_back({std::string(value), masked_key(value)});
        return std::string(value);
    });
}

// The credentials a masked value sent for one server may stand for: that
// server's own, or (a server new to the list, as a renamed or copied one is)
// every stored server's.
std::vector<Credential> credentials_for(const Json* before, const Json& stored) {
    std::vector<Credential> out;
    if (before) {
        add_credentials(out, *before);
    } else {
        for (const auto& [server, entry] : stored.items()) add_credentials(out, entry);
    }
    return out;
}

// What keeps a server's masked values: the same place first, then the one
// credential of the server the mask stands for; a mask that stands for
// several different ones is refused (the page holds no way to tell which).
class Keeper {
public:
    Keeper(std::string server, std::vector<Credential> credentials)
        : server_(std::move(server)), credentials_(std::move(credentials)) {}

    // `sent` put back to `at_place` when it is that credential's mask, else to
    // the one credential it is the mask of; `field` names where it was sent.
    void keep(Json& sent, const std::optional<Credential>& at_place, const std::string& field) {
        if (!sent.is_string()) return;
        std::string value = sent.get<std::string>();
        if (auto kept = kept_value(value, at_place, field)) sent = std::move(*kept);
    }

    std::optional<std::string> kept_value(std::string_view sent, const std::optional<Credential>& at_place,
                                          const std::string& field) {
        if (at_place && is_mask_of(sent, *at_place)) return at_place->value;
        const Credential* found = nullptr;
        for (const Credential& credential : credentials_) {
            if (!is_mask_of(sent, credential) || (found && found->value == credential.value)) continue;
            if (found) {
                if (!refusal_)
                    refusal_ = "'" + server_ + "': " + field + " holds a masked value (" + std::string(sent) +
                               ") that stands for more than one stored credential; type it again.";
                return std::nullopt;
            }
            found = &credential;
        }
        if (found) return found->value;
        return std::nullopt;
    }

    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    std::string server_;
    std::vector<Credential> credentials_;
    std::optional<std::string> refusal_;
};

std::string field_of(std::string_view values, const std::string& name) {
    return (values == "env" ? "the environment variable '" : "the header '") + name + "'";
}

std::string field_of(UrlPart part, std::string_view name) {
    switch (part) {
        case UrlPart::Password: return "the URL's password";
        case UrlPart::Segment: return "a segment of the URL's path";
        case UrlPart::Query: break;
    }
    return "the URL's query value '" + std::string(name) + "'";
}

// The credential `stored` holds at the place of a part of an address.
std::optional<Credential> url_credential_at(const Json* stored, UrlPart part, std::string_view name) {
    if (!stored || !stored->is_string()) return std::nullopt;
    std::optional<Credential> out;
    each_url_part(stored->get<std::string>(), [&](UrlPart at, std::string_view at_name, std::string_view value) {
        if (!out && at == part && at_name == name && is_url_credential(at, at_name, value))
            out = Credential{std::string(value), masked_key(value)};
        return std::string(value);
    });
    return out;
}

// The key a stored command line (or one argument) holds at a word's place.
std::optional<Credential> word_key_at(const Json* stored, std::size_t place, bool command) {
    if (!stored || !stored->is_string()) return std::nullopt;
    std::optional<Credential> out;
    const WordVisit find = [&](std::size_t at, std::string_view key) {
        if ((!command || at == place) && looks_like_key(key)) out = Credential{std::string(key), masked_key(key)};
        return std::string(key);
    };
    if (command)
        each_command_key(stored->get<std::string>(), find);
    else
        each_word_key(stored->get<std::string>(), place, find);
    return out;
}

void keep_command(Json& sent, const Json* stored, Keeper& keeper) {
    if (!sent.is_string()) return;
    sent = each_command_key(sent.get<std::string>(), [&](std::size_t place, std::string_view key) {
        return keeper
            .kept_value(key, word_key_at(stored, place, true), "the command's word " + std::to_string(place + 1))
            .value_or(std::string(key));
    });
}

void keep_args(Json& sent, const Json* stored, Keeper& keeper) {
    if (!sent.is_array()) return;
    const bool listed = stored && stored->is_array();
    std::size_t place = 0;
    for (auto& arg : sent) {
        const Json* was = listed && place < stored->size() ? &(*stored)[place] : nullptr;
        if (arg.is_string())
            arg = each_word_key(arg.get<std::string>(), place, [&](std::size_t at, std::string_view key) {
                return keeper.kept_value(key, word_key_at(was, at, false), "argument " + std::to_string(at + 1))
                    .value_or(std::string(key));
            });
        ++place;
    }
}

void keep_url(Json& sent, const Json* stored, Keeper& keeper) {
    if (!sent.is_string()) return;
    const std::string url = sent.get<std::string>();
    // the address as it was read, kept whole
    if (stored && stored->is_string()) {
        const auto& before = stored->get_ref<const std::string&>();
        const Credential whole{before, masked_url(before)};
        if (is_mask_of(url, whole)) {
            sent = before;
            return;
        }
    }
    // an address edited around its masked parts: each such part kept
    sent = each_url_part(url, [&](UrlPart part, std::string_view name, std::string_view value) {
        return keeper.kept_value(value, url_credential_at(stored, part, name), field_of(part, name))
            .value_or(std::string(value));
    });
}

}  // namespace

Json masked_server_list(const Json& list) {
    if (!list.is_object()) return list;
    Json out = Json::object();
    for (const auto& [name, entry] : list.items()) out[name] = entry.is_object() ? masked_entry(entry) : entry;
    return out;
}

std::expected<Json, std::string> with_kept_credentials(Json sent, const Json& stored) {
    if (!sent.is_object() || !stored.is_object()) return sent;
    for (auto& [server, entry] : sent.items()) {
        if (!entry.is_object()) continue;
        const Json* before = member(stored, server);
        if (before && !before->is_object()) before = nullptr;
        Keeper keeper(server, credentials_for(before, stored));
        for (const std::string_view values : kNamedValues) {
            auto now = entry.find(values);
            if (now == entry.end() || !now->is_object()) continue;
            const Json* then = before ? member(*before, values) : nullptr;
            for (auto& [name, value] : now->items()) {
                std::optional<Credential> at_place;
                const Json* was = then ? member(*then, name) : nullptr;
                if (was && was->is_string() && agent_tools::is_secret_key(name))
                    at_place = Credential{was->get<std::string>(), masked_value(was->get<std::string>())};
                keeper.keep(value, at_place, field_of(values, name));
            }
        }
        if (auto url = entry.find("url"); url != entry.end())
            keep_url(*url, before ? member(*before, "url") : nullptr, keeper);
        if (auto command = entry.find("command"); command != entry.end())
            keep_command(*command, before ? member(*before, "command") : nullptr, keeper);
        if (auto args = entry.find("args"); args != entry.end())
            keep_args(*args, before ? member(*before, "args") : nullptr, keeper);
        if (keeper.refusal()) return std::unexpected(*keeper.refusal());
    }
    return sent;
}

}  // namespace quorvane::server::mcp
