/*
 * Reads, checks and prints the JSON list of MCP servers, which maps a server's name to its entry.
 * Both list readers refuse a document that is not an object but do not look at the names or
 * entries in it. Those are judged by check_server_list, which stops at the first problem and
 * returns it as a sentence. read_server_config turns a single entry into a ServerConfig and checks
 * only JSON types, so an entry with an unknown transport or without a url still converts. The
 * functions share no state, and none of them calls the check for the caller.
 */
#include "quorvane/server/mcp/server_list.hpp"

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server::mcp {
namespace {

using Json = nlohmann::json;

bool name_allowed(const std::string& name) {
    // A name of 64 characters passes and one of 65 fails. size() counts bytes, which equals
    // characters here because the loop refuses everything outside ASCII.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    return true;
}

// An entry the reader refuses, in the reader's words.
std::unexpected<Error> bad(std::string sentence) { return fail(Error::Kind::Parse, std::move(sentence)); }

// True only for a string with something besides whitespace: a missing key, a number or "  " all
// count as no text.
bool has_text(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() && !base::trim_unicode_whitespace(it->get<std::string>()).empty();
}

// Missing and null both give an empty optional, while an empty string is kept as a value. `key`
// serves only the error message.
Result<std::optional<std::string>> optional_text(const Json* value, const char* key) {
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string())
        return bad(std::string("invalid type: ") + value->type_name() + ", expected a string for `" + key + "`");
    return std::optional<std::string>(value->get<std::string>());
}

// Unlike optional_text, an explicit null is refused here; only a missing member gives an empty
// map. One value that is not a string fails the whole map.
Result<std::map<std::string, std::string>> text_map(const Json* value, const char* key) {
    std::map<std::string, std::string> out;
    if (!value) return out;
    if (!value->is_object())
        return bad(std::string("invalid type: ") + value->type_name() + ", expected a map for `" + key + "`");
    for (const auto& [k, v] : value->items()) {
        if (!v.is_string())
            return bad(std::string("invalid type: ") + v.type_name() + ", expected a string in `" + key + "`");
        out[k] = v.get<std::string>();
    }
    return out;
}

}  // namespace

// Accepts an entry as an object or as an array of positions. Both forms fill `members` with
// pointers into `value`, null where a member is absent, and the rest of the function no longer
// cares which form it was.
Result<ServerConfig> read_server_config(const Json& value) {
    std::array<const Json*, 6> members{};
    // The order is the array form's layout and also what the fixed indexes below rely on, so
    // members[3] must stay "args".
    static constexpr std::array<const char*, 6> kNames = {"type", "url", "command", "args", "env", "headers"};
    if (value.is_object()) {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            auto it = value.find(kNames[i]);
            if (it != value.end()) members[i] = &*it;
        }
        if (!members[0]) return bad("missing field `type`");
    } else if (value.is_array()) {
        if (value.size() < 3)
            return bad("invalid length " + std::to_string(value.size()) + ", expected at least 3 elements");
        // ["stdio", null, "run"] sets type, url and command and leaves the other three null.
        // Elements past the sixth are ignored.
        for (std::size_t i = 0; i < kNames.size() && i < value.size(); ++i) members[i] = &value[i];
    } else {
        return bad(std::string("invalid type: ") + value.type_name() + ", expected struct ServerConfig");
    }
    ServerConfig out;
    // members[0] is never null here: the object branch returned without `type`, and the array
    // branch required three elements.
    if (!members[0]->is_string())
        return bad(std::string("invalid type: ") + members[0]->type_name() + ", expected a string for `type`");
    out.type = members[0]->get<std::string>();
    auto url = optional_text(members[1], "url");
    if (!url) return std::unexpected(url.error());
    out.url = *url;
    auto command = optional_text(members[2], "command");
    if (!command) return std::unexpected(command.error());
    out.command = *command;
    // A missing `args` leaves the list empty, but a null one is an error.
    if (members[3]) {
        if (!members[3]->is_array())
            return bad(std::string("invalid type: ") + members[3]->type_name() + ", expected a sequence for `args`");
        for (const auto& arg : *members[3]) {
            if (!arg.is_string())
                return bad(std::string("invalid type: ") + arg.type_name() + ", expected a string in `args`");
            out.args.push_back(arg.get<std::string>());
        }
    }
    auto env = text_map(members[4], "env");
    if (!env) return std::unexpected(env.error());
    out.env = std::move(*env);
    auto headers = text_map(members[5], "headers");
    if (!headers) return std::unexpected(headers.error());
    out.headers = std::move(*headers);
    return out;
}

namespace {

// A document that is not an object holds no servers: it is damaged like one
// that does not parse.
Status list_shape(const Json& document) {
    if (!document.is_object())
        return fail(Error::Kind::Parse, std::string("invalid type: ") + document.type_name() +
                                            ", expected a map of server names to entries");
    return ok();
}

}  // namespace

Result<std::optional<Json>> read_server_list_file(const std::filesystem::path& path, std::string log_target) {
    base::SettingsReadOptions options;
    options.what = std::string(kServerListLabel);
    options.log_target = std::move(log_target);
    return base::read_settings_record<Json>(
        path,
        [](const Json& document) -> Result<Json> {
            QV_TRY(list_shape(document));
            return document;
        },
        options);
}

// Gives the file name alone, without its directory, or nothing when there is no such copy.
std::optional<std::string> set_aside_list_copy(const std::filesystem::path& path) {
    std::filesystem::path copy = path;
    // += extends the file name itself, so mcp-servers.json becomes mcp-servers.json.damaged; /=
    // would name a file inside it.
    copy += ".damaged";
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link under that name does not count.
    // With `ec` passed, a missing file yields a status instead of an exception.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(copy, ec))) return std::nullopt;
    return copy.filename().string();
}

Result<std::filesystem::path> mcp_servers_path() {
    auto home = home_dir();
    if (!home) return fail(Error::Kind::Io, "Cannot determine home directory");
    return *home / ".quorvane" / "USER" / "mcp-servers.json";
}

Result<std::optional<std::map<std::string, Json>>> read_mcp_servers_json() {
    auto path = QV_TRY(mcp_servers_path());
    base::SettingsReadOptions options;
    options.what = std::string(kServerListLabel);
    options.log_target = "quorvane_server::modules::mcp_host";
    // A damaged document is set aside and logged, and the list is empty.
    return base::read_settings_record<std::map<std::string, Json>>(
        path,
        [](const Json& document) -> Result<std::map<std::string, Json>> {
            // Must come before the loop: items() on an array would yield its indexes as names,
            // "0", "1" and so on.
            QV_TRY(list_shape(document));
            std::map<std::string, Json> out;
            for (const auto& [name, entry] : document.items()) out[name] = entry;
            return out;
        },
        options);
}

// No value means the list passed. Keys other than type, url and command are not looked at.
std::optional<std::string> check_server_list(const Json& list) {
    if (!list.is_object()) return "config must be a JSON object";
    for (const auto& [name, entry] : list.items()) {
        if (!name_allowed(name)) return "'" + name + "': name must be lowercase letters, digits, _ or - (1-64 chars)";
        if (!entry.is_object()) return "'" + name + "': entry must be an object";
        auto type_it = entry.find("type");
        // A missing type or one that is not a string becomes empty text, so it ends in the last
        // branch and is reported as got ''.
        const std::string type = type_it != entry.end() && type_it->is_string() ? type_it->get<std::string>() : "";
        if (type == "http" || type == "sse") {
            if (!has_text(entry, "url")) return "'" + name + "': " + type + " transport requires a url";
        } else if (type == "stdio") {
            if (!has_text(entry, "command")) return "'" + name + "': stdio transport requires a command";
        } else {
            return "'" + name + "': type must be http, sse or stdio (got '" + type + "')";
        }
    }
    return std::nullopt;
}

std::string server_list_text(const Json& list) {
    // With the replace handler, invalid UTF-8 is written as the replacement character; the default
    // handler would throw. Other non-ASCII text stays unescaped.
    return list.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quorvane::server::mcp
