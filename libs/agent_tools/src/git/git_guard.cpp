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

// The first of `refused` among the letters of a group of short options
// ("-nO…", "-wS…"), read as git reads the group: a letter that takes a value
// ends it, the rest being that value ("-nef" searches for "f").
std::optional<char> refused_short_option(std::string_view arg, std::string_view refused, std::string_view takes_value) {
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return std::nullopt;
    for (const char letter : arg.substr(1)) {
        if (refused.find(letter) != std::string_view::npos) return letter;
        if (takes_value.find(letter) != std::string_view::npos) return std::nullopt;
    }
    return std::nullopt;
}

// A long option given by its whole name or by a start of it longer than
// `shortest` (git takes any start that names one option only).
bool names_long_option(std::string_view arg, std::string_view option, std::size_t shortest) {
    const std::string_view name = option_name(arg);
    return name.size() > shortest && option.starts_with(name);
}

// A path that may lie outside the repository: git compares two such paths
// as plain files, as if --no-index were given.
bool may_leave_repository(std::string_view arg) {
    if (arg.starts_with("/")) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = arg.find('/', start);
        if (arg.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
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
            const auto letter = refused_short_option(arg, "Of", "eABCm");
            if (letter == 'O') return refuse("'" + arg + "' opens files in a pager program; not allowed");
            if (letter == 'f')
                return refuse("'" + arg +
                              "' reads its patterns from a file, which may lie outside the repo; not allowed");
        }
    }
    if (verb == "blame" || verb == "annotate") {
        // Both read a list of commits from any file, and tell its first line
        // when it names none.
        for (const auto& arg : args) {
            if (refused_short_option(arg, "S", "L") || names_long_option(arg, "--ignore-revs-file", 12))
                return refuse("'" + arg + "' reads a file, which may lie outside the repo; not allowed");
        }
    }
    if (verb == "diff") {
        for (const auto& arg : args) {
            if (!arg.starts_with("-") && may_leave_repository(arg))
                return refuse("diff: '" + arg +
                              "' may lie outside the repo, where git compares plain files; name paths inside it, "
                              "relative to the working folder");
        }
        return "--no-ext-diff";
    }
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

bool grep_searches_untracked(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& arg) { return names_long_option(arg, "--untracked", 2); });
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
