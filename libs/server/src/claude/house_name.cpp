/*
 * Works out the display name and title of a project from a registry. house_name_for takes the
 * project root, lets find_agent_id look for an id file there or in a parent folder, requests that
 * id over HTTP and has registry_name check the answer. A step that yields nothing ends the lookup
 * with both fields still null, so a failure shows as nulls and not as an error.
 */
#include "quorvane/server/claude/house_name.hpp"

#include <cstdlib>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/client.hpp"

namespace quorvane::server {

namespace {

constexpr const char* kDefaultRegistry = "http://127.0.0.1:8787";
constexpr std::size_t kAgentFileBytes = 4096;

bool valid_agent_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> find_agent_id(const std::filesystem::path& folder) {
    // The nearest regular id file decides: when it can't be read or holds a bad id, the search
    // ends instead of trying a parent. A relative folder such as a/b is tried as a/b, then a, then
    // the empty path, which means the current directory.
    for (auto dir = folder;; dir = dir.parent_path()) {
        const auto file = dir / ".halvek-agent";
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec)) {
            auto text = base::read_file(file, kAgentFileBytes);
            if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
            const std::string_view id = base::trim_unicode_whitespace(*text);
            // The id goes into the registry URL: only a plain id is used.
            if (!valid_agent_id(id)) return std::nullopt;
            return std::string(id);
        }
        if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
    }
}

std::optional<std::pair<std::string, std::optional<std::string>>> registry_name(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto name_it = answer.find("name");
    if (name_it == answer.end() || !name_it->is_string()) return std::nullopt;
    std::string name(base::trim_unicode_whitespace(name_it->get_ref<const std::string&>()));
    if (name.empty()) return std::nullopt;
    // The suffix is added once: "odin" becomes "odin-raven", while "odin-raven" stays as it is.
    if (!name.ends_with("-raven")) name += "-raven";
    std::optional<std::string> title;
    if (auto it = answer.find("title"); it != answer.end() && it->is_string()) {
        std::string trimmed(base::trim_unicode_whitespace(it->get_ref<const std::string&>()));
        if (!trimmed.empty()) title = std::move(trimmed);
    }
    return std::pair(std::move(name), std::move(title));
}

nlohmann::ordered_json house_name_for(const std::optional<std::filesystem::path>& project_root) {
    // Both keys exist from the start, so the early returns below give the same shape as a full
    // answer.
    nlohmann::ordered_json out{{"name", nullptr}, {"title", nullptr}};
    if (!project_root) return out;
    auto id = find_agent_id(*project_root);
    if (!id) return out;
    const char* env = std::getenv("HALVEK_BASE");
    // Trailing slashes are dropped next because the request path brings its own leading slash.
    std::string base = env ? env : kDefaultRegistry;
    while (!base.empty() && base.back() == '/') base.pop_back();
    net::ClientOptions options;
    options.timeouts = net::Timeouts{std::chrono::seconds(2), std::chrono::seconds(2), {}};
    options.follow_redirects = false;
    net::HttpClient client(options);
    auto answer = client.send(net::ClientRequest::get(base + "/registry/" + *id));
    if (!answer || !answer->ok()) return out;
    auto parsed = base::parse_json(answer->body);
    if (!parsed) return out;
    auto name = registry_name(*parsed);
    if (!name) return out;
    out["name"] = name->first;
    if (name->second) out["title"] = *name->second;
    return out;
}

}  // namespace quorvane::server
