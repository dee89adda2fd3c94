// The checks of a draft, placeholders, shell lines and the one-line summary.
#include <algorithm>
#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/scripts/saved.hpp"

namespace quorvane::server::scripts {
namespace {

using Json = nlohmann::json;

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-'; }

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 40 || !name_start(name[0])) return false;
    return std::all_of(name.begin(), name.end(), name_char);
}

std::string type_error(std::string_view key, std::string_view expected, const Json& value) {
    return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected) + " for `" +
           std::string(key) + "`";
}

}  // namespace

std::string_view shell_name(Shell shell) {
    switch (shell) {
        case Shell::Bash: return "bash";
        case Shell::Powershell: return "powershell";
        case Shell::Cmd: return "cmd";
        case Shell::Sh: return "sh";
    }
    return "sh";
}

std::optional<Shell> parse_shell(std::string_view text) {
    for (auto shell : {Shell::Bash, Shell::Powershell, Shell::Cmd, Shell::Sh})
        if (text == shell_name(shell)) return shell;
    return std::nullopt;
}

std::expected<Draft, std::string> read_draft(const Json& value) {
    if (!value.is_object()) return std::unexpected("invalid type: " + std::string(value.type_name()) + ", expected struct Draft");
    Draft out;
    const auto text = [&](const char* key, bool required) -> std::expected<std::optional<std::string>, std::string> {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) {
            if (required) return std::unexpected("missing field `" + std::string(key) + "`");
            return std::optional<std::string>();
        }
        if (!it->is_string()) return std::unexpected(type_error(key, "a string", *it));
        return std::optional<std::string>(it->get<std::string>());
    };
    const auto flag = [&](const char* key) -> std::expected<std::optional<bool>, std::string> {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) return std::optional<bool>();
        if (!it->is_boolean()) return std::unexpected(type_error(key, "a boolean", *it));
        return std::optional<bool>(it->get<bool>());
    };
    auto id = text("id", false);
    if (!id) return std::unexpected(id.error());
    out.id = *id;
    auto title = text("title", true);
    if (!title) return std::unexpected(title.error());
    out.title = **title;
    auto command = text("command", true);
    if (!command) return std::unexpected(command.error());
    out.command = **command;
    auto shell = text("shell", false);
    if (!shell) return std::unexpected(shell.error());
    if (*shell) {
        out.shell = parse_shell(**shell);
        if (!out.shell)
            return std::unexpected("unknown variant `" + **shell + "`, expected one of `bash`, `powershell`, `cmd`, `sh`");
    }
    auto description = text("description", false);
    if (!description) return std::unexpected(description.error());
    out.description = *description;
    auto dir = text("dir", false);
    if (!dir) return std::unexpected(dir.error());
    out.dir = *dir;
    if (auto it = value.find("params"); it != value.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(type_error("params", "a map", *it));
        std::map<std::string, std::string> params;
        for (const auto& [k, v] : it->items()) {
            if (!v.is_string()) return std::unexpected(type_error("params", "a string", v));
            params[k] = v.get<std::string>();
        }
        out.params = std::move(params);
    }
    auto dangerous = flag("dangerous");
    if (!dangerous) return std::unexpected(dangerous.error());
    out.dangerous = *dangerous;
    auto may_run = flag("agents_may_run");
    if (!may_run) return std::unexpected(may_run.error());
    out.agents_may_run = *may_run;
    return out;
}

std::expected<Draft, std::string> read_draft_text(std::string_view text) {
    auto json = base::parse_json_strict(text);
    if (!json) return std::unexpected(json.error().message);
    return read_draft(*json);
}

std::expected<CheckedDraft, std::string> check_draft(const Draft& draft) {
    CheckedDraft out;
    out.title = std::string(base::trim_unicode_whitespace(draft.title));
    const std::size_t chars = base::char_count(out.title);
    if (chars < 1 || chars > kMaxTitleChars)
        return std::unexpected("a title is needed, at most " + std::to_string(kMaxTitleChars) + " letters");
    out.command = std::string(base::trim_unicode_whitespace_end(draft.command));
    if (out.command.empty() || out.command.size() > kMaxCommandBytes)
        return std::unexpected("a command is needed, at most " + std::to_string(kMaxCommandBytes) + " bytes");
    if (draft.dir) {
        std::string dir(base::trim_unicode_whitespace(*draft.dir));
        while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        std::replace(dir.begin(), dir.end(), '\\', '/');
        const auto refuse = [&] { return std::unexpected("the folder " + dir + " is not inside the project"); };
        if (!dir.empty()) {
            if (dir.front() == '/') return refuse();                                   // a root or a network prefix
            if (dir.size() >= 2 && dir[1] == ':') return refuse();                     // a drive
            std::size_t start = 0;
            bool first = true;
            while (start <= dir.size()) {
                auto end = std::min(dir.find('/', start), dir.size());
                const std::string_view part(dir.data() + start, end - start);
                start = end + 1;
                if (part.empty()) continue;
                if (part == "..") return refuse();
                if (part == "." && first) return refuse();
                first = false;
            }
        }
        out.dir = dir;
    }
    if (draft.description && draft.description->size() > kMaxDescriptionBytes)
        return std::unexpected("the description is longer than " + std::to_string(kMaxDescriptionBytes) + " bytes");
    return out;
}

std::vector<Placeholder> find_placeholders(std::string_view command) {
    std::vector<Placeholder> out;
    std::size_t i = 0;
    while (i < command.size()) {
        if (command[i] == '{' && (i == 0 || command[i - 1] != '$')) {
            const auto close = command.find('}', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view name = command.substr(i + 1, close - i - 1);
                if (valid_name(name)) {
                    out.push_back({i, close + 1, std::string(name)});
                    i = close + 1;
                    continue;
                }
            }
        }
        ++i;
    }
    return out;
}

std::vector<std::string> placeholder_names(std::string_view command) {
    std::vector<std::string> out;
    for (auto& placeholder : find_placeholders(command))
        if (std::find(out.begin(), out.end(), placeholder.name) == out.end()) out.push_back(std::move(placeholder.name));
    return out;
}

std::string quote_for_shell(Shell shell, std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += shell == Shell::Powershell ? "''" : "'\\''";
        else out += c;
    }
    return out + "'";
}

std::expected<std::string, std::string> fill_placeholders(std::string_view command,
                                                          const std::map<std::string, std::string>& values,
                                                          const std::map<std::string, std::string>& defaults,
                                                          std::optional<Shell> quote_for) {
    std::string out;
    std::vector<std::string> missing;
    std::size_t copied = 0;
    for (const auto& placeholder : find_placeholders(command)) {
        out.append(command.substr(copied, placeholder.begin - copied));
        copied = placeholder.end;
        const std::string* value = nullptr;
        if (auto it = values.find(placeholder.name); it != values.end()) value = &it->second;
        else if (auto d = defaults.find(placeholder.name); d != defaults.end()) value = &d->second;
        if (!value) {
            if (std::find(missing.begin(), missing.end(), placeholder.name) == missing.end())
                missing.push_back(placeholder.name);
            continue;
        }
        out.append(quote_for ? quote_for_shell(*quote_for, *value) : *value);
    }
    out.append(command.substr(copied));
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) names += (names.empty() ? "{" : ", {") + name + "}";
        return std::unexpected("it needs a value for " + names);
    }
    return out;
}

std::vector<std::string> shell_command_for(Shell shell, const std::string& command) {
    switch (shell) {
        case Shell::Sh: return {"sh", "-c", command};
        case Shell::Bash: return {"bash", "-c", command};
        case Shell::Powershell: return {"pwsh", "-NoLogo", "-NoProfile", "-Command", command};
        case Shell::Cmd: return {"cmd.exe", "/D", "/C", command};
    }
    return {"sh", "-c", command};
}

std::string first_text_line(std::string_view text) {
    std::string first;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = std::min(text.find('\n', start), text.size());
        const std::string_view line = base::trim_unicode_whitespace(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (!first.empty()) return first + " \u2026";
        first = std::string(line);
    }
    return first;
}

}  // namespace quorvane::server::scripts
