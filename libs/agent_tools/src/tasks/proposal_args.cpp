/*
 * Turns the loosely typed JSON arguments of the task tools into checked values and stored forms.
 * Texts are read through text_param, so a blank string or a value of another type counts as not
 * given. collect_kind_fields gathers the texts that fit the task's kind, and task_payload takes
 * that object and renames its members for storage. Bad input comes back as an InvalidArgument
 * error, and no state is kept.
 */
#include "tasks/proposal_args.hpp"

#include <quorvane/base/text.hpp>

#include <cmath>
#include <cstdio>

namespace quorvane::agent_tools::proposal_args {
namespace {

// The number in its shortest decimal form ("2000", "1.5", "-3").
std::string number_text(const nlohmann::json& value) {
    // Integers are printed directly, since a detour through double could change large ones.
    if (value.is_number_integer()) return value.dump();
    const double number = value.get<double>();
    // Whole doubles lose their fraction part: 2000.0 gives "2000", while 1.5 goes to dump below.
    // The bound keeps the cast within the range of long long.
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15) {
        return std::to_string(static_cast<long long>(number));
    }
    return value.dump();
}

}  // namespace

std::optional<std::string> text_param(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    const std::string_view text = base::trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

Result<std::string> required_param(const nlohmann::json& args, std::string_view name) {
    if (auto text = text_param(args, name)) return std::move(*text);
    return std::unexpected(invalid_argument("\"" + std::string(name) + "\" is required"));
}

Result<nlohmann::json> collect_kind_fields(const nlohmann::json& args, std::string_view kind) {
    if (kind != "agent" && kind != "shell" && kind != "api") {
        return std::unexpected(invalid_argument("kind \"" + std::string(kind) +
                                                "\" can't be proposed \u2014 use \"agent\", \"shell\" or "
                                                "\"api\""));
    }
    nlohmann::json fields = nlohmann::json::object();
    // Stops at the first foreign parameter in table order: an agent task given both `url` and
    // `command` is refused for `command`.
    for (const auto& [param, owner] : kKindFields) {
        const auto text = text_param(args, param);
        if (!text) continue;
        if (owner != kind) {
            return std::unexpected(invalid_argument("\"" + std::string(param) + "\" belongs to " + std::string(owner) +
                                                    " tasks, not " + std::string(kind) + " ones"));
        }
        fields[std::string(param)] = *text;
    }
    return fields;
}

// Copies only the fields that are present, so the same mapping serves a whole new task and a
// partial edit. Two names differ in storage: `command` becomes `cmd`, and `body` becomes `value`.
nlohmann::json task_payload(std::string_view kind, const nlohmann::json& fields) {
    nlohmann::json payload = nlohmann::json::object();
    const auto copy = [&](std::string_view from, std::string_view to) {
        if (const auto it = fields.find(from); it != fields.end()) payload[std::string(to)] = *it;
    };
    if (kind == "agent") {
        copy("prompt", "prompt");
        copy("model", "model");
    } else if (kind == "shell") {
        copy("command", "cmd");
    } else {
        copy("url", "url");
        copy("body", "value");
        if (kind == "api") {
            // Kept apart from copy because the value changes: "post" is stored as "POST". It has
            // to be a string, as collect_kind_fields leaves it, or get would throw.
            if (const auto it = fields.find("method"); it != fields.end()) {
                payload["method"] = base::ascii_upper(it->get<std::string>());
            }
        }
    }
    return payload;
}

// The agent id wins when both ids are set, and an empty id counts as missing.
std::string proposer(const ToolContext& context) {
    if (context.agent_id && !context.agent_id->empty()) return "agent:" + *context.agent_id;
    if (context.task_id && !context.task_id->empty()) return "task:" + *context.task_id;
    return "agent";
}

Result<std::optional<std::uint64_t>> timeout_secs(const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find("timeout_minutes");
    if (it == args.end() || !it->is_number()) return std::nullopt;
    const double minutes = it->get<double>();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(minutes > 0.0 && minutes <= 1440.0)) {
        return std::unexpected(invalid_argument("timeout_minutes " + number_text(*it) + " \u2014 give 1 to 1440"));
    }
    // Fractions of a minute are allowed: 1.5 gives 90 seconds.
    return static_cast<std::uint64_t>(std::round(minutes * 60.0));
}

// Line breaks go between the lines only, so callers add their own before and after the list.
std::string bullet_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + ("\u2022 " + line);
    return out;
}

}  // namespace quorvane::agent_tools::proposal_args
