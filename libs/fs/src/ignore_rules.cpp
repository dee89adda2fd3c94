/*
 * Finds the ignore files that apply to a folder, loads them into matchers and settles which of
 * them decides about an entry. Per-folder matchers come from the ignore files in that folder and
 * the exclude file of its repository, and a further matcher comes from the user's git settings.
 * The caller puts these into a chain, and decide_ignore goes through it from the last folder to
 * the first. Reading problems do not stop the work; they end in empty matchers or absent values.
 */
#include "quorvane/fs/ignore_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "quorvane/base/text.hpp"

namespace quorvane::fs {
namespace stdfs = std::filesystem;
namespace {

// Absent and unreadable files give the same empty result, and so does a folder, which lets callers
// probe for optional files without checking first.
std::optional<std::string> read_text(const stdfs::path& file) {
    std::error_code ec;
    if (!stdfs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// A variable that is set but empty counts as unset.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// A git configuration value: quotes removed, escapes resolved, comments cut.
std::string config_value(std::string_view raw) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < raw.size()) {
            const char n = raw[++i];
            // \n and \t become control characters, and any other escaped character stands for
            // itself, so \" adds a quote without opening or closing a quoted part. A ';' or '#'
            // inside quotes is kept: "a;b" ; note gives a;b.
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else if (!quoted && (c == '#' || c == ';')) {
            break;
        } else {
            out += c;
        }
    }
    return std::string(base::trim_ascii_whitespace(out));
}

// `core.excludesFile` of one git configuration text, when set.
std::optional<std::string> excludes_file_setting(std::string_view text) {
    std::optional<std::string> found;
    bool in_core = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = base::trim_ascii_whitespace(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            auto section = base::trim_ascii_whitespace(
                line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            // The whole text between the brackets must be the name, so a header with a subsection,
            // such as [core "x"], does not count.
            in_core = base::iequals_ascii(section, "core");
            // What follows the ']' is handled as a line of its own, so that [core] excludesFile =
            // x works on one line.
            line = close == std::string_view::npos ? std::string_view{}
                                                   : base::trim_ascii_whitespace(line.substr(close + 1));
            if (line.empty()) continue;
        }
        if (!in_core) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // There is no early exit, so a later setting in the same text replaces an earlier one. An
        // empty value is also stored and is not the same as no setting.
        if (base::iequals_ascii(base::trim_ascii_whitespace(line.substr(0, eq)), "excludesfile"))
            found = config_value(line.substr(eq + 1));
    }
    return found;
}

stdfs::path expand_home(const std::string& value) {
    if (value == "~" || value.starts_with("~/")) {
        // The slash after '~' is dropped too, because appending a path that starts with '/' would
        // replace the home folder. Forms such as "~name/x" are left as they are.
        if (auto home = env("HOME")) return stdfs::path(*home) / value.substr(value.size() > 1 ? 2 : 1);
    }
    return stdfs::path(value);
}

}  // namespace

// Handles both forms of .git: a folder, and a text file with a "gitdir:" line that points
// elsewhere. A relative target is resolved against `folder`, while an absolute one replaces it.
std::optional<stdfs::path> repository_dir(const stdfs::path& folder) {
    const auto dot_git = folder / ".git";
    std::error_code ec;
    if (stdfs::is_directory(dot_git, ec)) return dot_git;
    const auto text = read_text(dot_git);
    if (!text || text->size() <= 6 || !text->starts_with("gitdir:")) return std::nullopt;
    auto repo = folder / stdfs::path(std::string(base::trim_ascii_whitespace(std::string_view(*text).substr(7))));
    // A linked worktree names its shared repository folder here. With the repository at
    // /r/.git/worktrees/w and "../.." in commondir, the result leads to /r/.git, where
    // info/exclude is found.
    if (const auto common = read_text(repo / "commondir"))
        repo = repo / stdfs::path(std::string(base::trim_ascii_whitespace(*common)));
    return repo;
}

DirMatchers load_dir_matchers(const stdfs::path& folder, const IgnoreFiles& files, std::vector<std::string>* errors) {
    DirMatchers m;
    std::error_code ec;
    // symlink_status does not follow links, so a .git link whose target is gone still marks a
    // repository.
    m.has_repo = stdfs::exists(stdfs::symlink_status(folder / ".git", ec)) ||
                 stdfs::exists(stdfs::symlink_status(folder / ".jj", ec));
    std::string error;
    auto load = [&](const stdfs::path& file) {
        error.clear();
        auto matcher = load_ignore_file(folder, file, &error);
        if (!error.empty() && errors) errors->push_back(error);
        return matcher;
    };
    if (files.dot_ignore) m.ignore_matcher = load(folder / ".ignore");
    if (files.gitignore) m.gitignore_matcher = load(folder / ".gitignore");
    if (files.git_exclude && m.has_repo) {
        // The file lies inside the repository folder, but its patterns are based at `folder`,
        // since `load` passes that as the base.
        if (const auto repo = repository_dir(folder)) m.exclude_matcher = load(*repo / "info" / "exclude");
    }
    return m;
}

std::optional<stdfs::path> global_excludes_file() {
    const auto home = env("HOME");
    std::optional<stdfs::path> config_dir;
    if (auto xdg = env("XDG_CONFIG_HOME")) {
        config_dir = stdfs::path(*xdg);
    } else if (home) {
        config_dir = stdfs::path(*home) / ".config";
    }
    std::optional<std::string> setting;
    if (config_dir) {
        if (auto text = read_text(*config_dir / "git" / "config")) {
            if (auto s = excludes_file_setting(*text)) setting = s;
        }
    }
    // Read second so that a setting in .gitconfig replaces one from the configuration folder.
    if (home) {
        if (auto text = read_text(stdfs::path(*home) / ".gitconfig")) {
            if (auto s = excludes_file_setting(*text)) setting = s;
        }
    }
    std::error_code ec;
    // A setting that names a missing file ends the search without a result. Only an absent or
    // empty setting leads on to the default git/ignore.
    if (setting && !setting->empty()) {
        auto file = expand_home(*setting);
        if (stdfs::is_regular_file(file, ec)) return file;
        return std::nullopt;
    }
    if (config_dir) {
        auto file = *config_dir / "git" / "ignore";
        if (stdfs::is_regular_file(file, ec)) return file;
    }
    return std::nullopt;
}

GitignoreMatcher load_global_excludes() {
    const auto file = global_excludes_file();
    if (!file) return {};
    std::error_code ec;
    auto cwd = stdfs::current_path(ec);
    // The global patterns have no folder of their own, so they are based at the current folder, or
    // at an empty base when that cannot be determined.
    return load_ignore_file(ec ? stdfs::path() : cwd, *file);
}

// The kind of file outranks depth: a hit in an outer folder's .ignore beats one in an inner
// .gitignore, and within one kind the folder nearest the end of the chain wins. Whitelist is a
// decision like Ignore and ends the search for its kind.
IgnoreMatch decide_ignore(const IgnoreChain& chain, std::string_view entry, bool is_dir) {
    const bool any_repo = !chain.require_repo || std::any_of(chain.folders.begin(), chain.folders.end(),
                                                             [](const DirMatchers* d) { return d->has_repo; });
    IgnoreMatch from_ignore = IgnoreMatch::None;
    IgnoreMatch from_gitignore = IgnoreMatch::None;
    IgnoreMatch from_exclude = IgnoreMatch::None;
    bool saw_repo = false;
    for (auto it = chain.folders.rbegin(); it != chain.folders.rend(); ++it) {
        const DirMatchers& dir = **it;
        if (from_ignore == IgnoreMatch::None) from_ignore = dir.ignore_matcher.match_path(entry, is_dir);
        if (any_repo && !saw_repo) {
            if (from_gitignore == IgnoreMatch::None) from_gitignore = dir.gitignore_matcher.match_path(entry, is_dir);
            if (from_exclude == IgnoreMatch::None) from_exclude = dir.exclude_matcher.match_path(entry, is_dir);
        }
        // Set only after the folder's own git files were asked, so a repository's top folder still
        // counts but folders above it do not. For /a, /a/r (repository), /a/r/s, the git rules
        // come from s and r, while .ignore is asked in all three.
        saw_repo = saw_repo || dir.has_repo;
    }
    if (from_ignore != IgnoreMatch::None) return from_ignore;
    if (from_gitignore != IgnoreMatch::None) return from_gitignore;
    if (from_exclude != IgnoreMatch::None) return from_exclude;
    if (any_repo && chain.global) return chain.global->match_path(entry, is_dir);
    return IgnoreMatch::None;
}

}  // namespace quorvane::fs
