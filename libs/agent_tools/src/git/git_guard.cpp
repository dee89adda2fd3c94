#include "quorvane/agent_tools/git/git_guard.hpp"

#include <algorithm>

namespace quorvane::agent_tools {
namespace {

std::string_view option_name(std::string_view arg) { return arg.substr(0, arg.find('=')); }

// git takes a long option by any unambiguous start of it, so a name refuses
// an option when either begins with the other.
bool prefix_match(std::string_view name, std::string_view option) {
    const std::size_t n = std::min(name.size(), option.size());
    return name.substr(0, n) == option.substr(0, n);
}

std::optional<std::string> check_refused_options(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (!arg.starts_with("--") || arg.size() <= 2) continue;
        const std::string_view name = option_name(arg);
        const auto refused = std::find_if(GIT_REFUSED_OPTIONS.begin(), GIT_REFUSED_OPTIONS.end(),
                                          [name](std::string_view option) { return prefix_match(name, option); });
        if (refused == GIT_REFUSED_OPTIONS.end()) continue;
        if (name.size() < 4) return "'" + arg + "' is too short to tell apart from a writing option";
        return "'" + arg + "' (" + std::string(*refused) +
               ") writes, runs a program, or reads outside the repo; not allowed";
    }
    return std::nullopt;
}

std::string allowed_verbs() {
    std::string out;
    for (const auto verb : GIT_READ_VERBS) {
        if (!out.empty()) out += ", ";
        out += verb;
    }
    return out;
}

// The verb's own rule: a refusal, or the argument added after the verb.
Result<std::optional<std::string_view>> verb_rule(std::string_view verb, const std::vector<std::string>& args) {
    const auto refuse = [](std::string sentence) { return fail(Error::Kind::Refused, std::move(sentence)); };
    if (verb == "tag") {
        if (auto refused = check_ref_changing_options(verb, args, GIT_TAG_WRITE_OPTIONS)) return refuse(*refused);
        return "--list";
    }
    if (verb == "branch") {
        if (auto refused = check_ref_changing_options(verb, args, GIT_BRANCH_WRITE_OPTIONS)) return refuse(*refused);
        if (args.size() == 1 && args[0] == "--show-current") return std::nullopt;
        return "--list";
    }
    if (verb == "grep") {
        for (const auto& arg : args) {
            if (arg.starts_with("-O")) return refuse("'" + arg + "' opens files in a pager program; not allowed");
        }
    }
    if (verb == "diff") return "--no-ext-diff";
    if (verb == "stash" && (args.empty() || (args[0] != "list" && args[0] != "show"))) {
        return refuse("stash: only `list` and `show` are read-only");
    }
    if (verb == "reflog") {
        for (const auto& arg : args) {
            if (arg.starts_with("-")) continue;
            if (arg == "expire" || arg == "delete" || arg == "drop") {
                return refuse("reflog " + arg + ": rewrites the reflog; not allowed");
            }
            break;
        }
    }
    if (verb == "worktree" && (args.empty() || args[0] != "list")) return refuse("worktree: only `list` is read-only");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_ref_changing_options(std::string_view verb, const std::vector<std::string>& args,
                                                      std::span<const std::string_view> table) {
    for (const auto& arg : args) {
        if (std::find(table.begin(), table.end(), option_name(arg)) != table.end()) {
            return std::string(verb) + " " + arg + ": changes refs; " + std::string(verb) + " is list-only here";
        }
    }
    return std::nullopt;
}

Result<std::vector<std::string>> validate_git_read(std::string_view verb, const std::vector<std::string>& args) {
    if (std::find(GIT_READ_VERBS.begin(), GIT_READ_VERBS.end(), verb) == GIT_READ_VERBS.end()) {
        return fail(Error::Kind::Refused,
                    "'" + std::string(verb) + "' is not a read-only git verb. Allowed: " + allowed_verbs());
    }
    if (auto refused = check_refused_options(args)) return fail(Error::Kind::Refused, std::move(*refused));
    const auto addition = verb_rule(verb, args);
    if (!addition) return std::unexpected(addition.error());

    std::vector<std::string> full(GIT_READ_GLOBAL_ARGS.begin(), GIT_READ_GLOBAL_ARGS.end());
    full.emplace_back(verb);
    if (*addition) full.emplace_back(**addition);
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

}  // namespace quorvane::agent_tools
