// Where a read-only command line's words lead once the shell has expanded
// them, so that a command reading the studio's own data folder is never
// approved without asking.
#include <glob.h>
#include <pwd.h>

#include <algorithm>

#include "quorvane/agent_tools/filesystem/workspace_path.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/vizede/agent_streams.hpp"

namespace quorvane::vizede {

namespace {

namespace fs = std::filesystem;
using agent_tools::path_within;
using agent_tools::resolve_real_path;

// One character of a word as the shell reads it: quoted characters are
// taken literally (no ~, no wildcard).
struct Letter {
    char c;
    bool quoted;
};
using Word = std::vector<Letter>;

// The words of one pipeline segment with the shell's quotes and backslashes
// applied; none when a quote is left open.
std::optional<std::vector<Word>> shell_words(std::string_view segment) {
    std::vector<Word> words;
    Word word;
    bool in_word = false;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const char c = segment[i];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (++i == segment.size()) return std::nullopt;
            word.push_back({segment[i], true});
        } else if (c == '\'') {
            const std::size_t end = segment.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            for (std::size_t j = i + 1; j < end; ++j) word.push_back({segment[j], true});
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == segment.size()) return std::nullopt;
                if (segment[i] == '"') break;
                if (segment[i] == '\\' && i + 1 < segment.size() &&
                    std::string_view("\"\\$`").find(segment[i + 1]) != std::string_view::npos)
                    ++i;
                word.push_back({segment[i], true});
            }
        } else {
            word.push_back({c, false});
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::string text_of(const Word& word) {
    std::string out;
    for (const Letter& l : word) out.push_back(l.c);
    return out;
}

bool is_glob_letter(const Letter& l) { return !l.quoted && (l.c == '*' || l.c == '?' || l.c == '['); }

// The places a word may name as a path: the word, what follows an option's
// "=" and the ":"s after it (an assignment's list of paths), and what
// follows a short option's letter ("-f/path").
std::vector<Word> path_candidates(const Word& word) {
    std::vector<Word> out{word};
    const auto at = [&](std::size_t from) {
        out.emplace_back(word.begin() + static_cast<std::ptrdiff_t>(from), word.end());
    };
    std::size_t equals = word.size();
    for (std::size_t i = 0; i < word.size(); ++i)
        if (word[i].c == '=') {
            equals = i;
            break;
        }
    for (std::size_t i = equals; i < word.size(); ++i)
        if (word[i].c == '=' || word[i].c == ':') at(i + 1);
    if (word.size() > 2 && word[0].c == '-' && word[1].c != '-') at(2);
    return out;
}

// Every way a path's route can pass /proc (its "self", "cwd", "root" and
// "fd" links are the reading process's, not ours): the path as written and
// each of its prefixes where it really leads.
bool passes_proc(const fs::path& path) {
    static const fs::path proc("/proc");
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        const auto real = resolve_real_path(prefix);
        if (path_within(prefix, proc) || !real || path_within(*real, proc)) return true;
    }
    return false;
}

// The widest wildcard pattern looked through: parts with a wildcard, and
// the names it may stand for.
constexpr std::size_t kWildParts = 3;
constexpr std::size_t kMatches = 4096;

struct Reach {
    fs::path data;                   // the data folder, where it really is
    std::optional<fs::path> folder;  // the folder the command runs in
    std::optional<fs::path> own;     // the run's own data folder, where it really is
    bool walks = false;              // the program reads the folders it is given, all the way down

    // Whether the path, read by the program, reads the data folder.
    bool reaches(const fs::path& path) const {
        if (passes_proc(path)) return true;
        const auto real = resolve_real_path(path);
        if (!real) return true;  // links that loop
        if (path_within(*real, data)) return !(own && path_within(*real, *own));
        return walks && path_within(data, *real);
    }

    // Whether any expansion of the candidate reaches it.
    bool reaches(const Word& candidate) const {
        // The path as the shell hands it over, and the same as a pattern
        // whose quoted letters are escaped, for the shell's wildcards.
        std::string text;
        std::string pattern;
        std::size_t from = 0;
        if (!candidate.empty() && candidate[0].c == '~' && !candidate[0].quoted) {
            std::size_t slash = 1;
            while (slash < candidate.size() && candidate[slash].c != '/') ++slash;
            std::string name;
            for (std::size_t i = 1; i < slash; ++i) name.push_back(candidate[i].c);
            std::optional<fs::path> home;
            if (name.empty()) {
                home = home_dir();
                if (!home) return true;
            } else if (name == "+") {
                if (!folder) return true;
                home = *folder;
            } else if (name == "-") {
                return true;  // the shell's previous folder: not known here
            } else if (const passwd* entry = ::getpwnam(name.c_str()); entry && entry->pw_dir) {
                home = fs::path(entry->pw_dir);
            }
            if (home) {
                text = home->string();
                pattern = escaped(text);
                from = slash;
            }
        }
        bool glob = false;
        for (std::size_t i = from; i < candidate.size(); ++i) {
            const Letter& l = candidate[i];
            glob = glob || is_glob_letter(l);
            if (l.quoted && is_pattern_letter(l.c)) pattern.push_back('\\');
            pattern.push_back(l.c);
            text.push_back(l.c);
        }
        if (fs::path(text).is_relative()) {
            if (!folder) {
                // A folder of the runner's own making, somewhere else: only a
                // climb out of it could lead anywhere.
                const fs::path path(text);
                return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
            }
            text = (*folder / text).string();
            pattern = escaped(folder->string()) + "/" + pattern;
        }
        if (reaches(fs::path(text))) return true;
        if (!glob) return false;
        // The names the shell would put in place of the wildcards; a pattern
        // too wide to look through while the agent waits is not judged.
        std::size_t wild_parts = 0;
        for (const auto& part : fs::path(pattern))
            if (part.string().find_first_of("*?[") != std::string::npos) ++wild_parts;
        if (wild_parts > kWildParts) return true;
        glob_t found{};
        const int status = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found);
        bool any = (status != 0 && status != GLOB_NOMATCH) || (status == 0 && found.gl_pathc > kMatches);
        if (status == 0)
            for (std::size_t i = 0; i < found.gl_pathc && !any; ++i) any = reaches(fs::path(found.gl_pathv[i]));
        ::globfree(&found);
        return any;
    }

    static bool is_pattern_letter(char c) { return std::string_view("*?[]\\").find(c) != std::string_view::npos; }

    static std::string escaped(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (is_pattern_letter(c)) out.push_back('\\');
            out.push_back(c);
        }
        return out;
    }
};

bool has_short_option(const std::vector<Word>& words, char letter) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string text = text_of(words[i]);
        if (text.size() > 1 && text[0] == '-' && text[1] != '-' && text.find(letter) != std::string::npos) return true;
    }
    return false;
}

// A long option, also as the start of its name that GNU's programs take
// for the whole ("--rec" for "--recursive").
bool has_long_option(const std::vector<Word>& words, std::string_view option) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string text = text_of(words[i]);
        if (text.size() > 2 && option.starts_with(text)) return true;
    }
    return false;
}

}  // namespace

bool reaches_studio_data(std::string_view command, const std::optional<fs::path>& folder,
                         const std::optional<fs::path>& run_folder) {
    const auto data = resolve_real_path(home_data_dir());
    if (!data) return true;
    Reach reach{*data, std::nullopt, std::nullopt};
    if (folder) {
        reach.folder = resolve_real_path(*folder);
        if (!reach.folder) return true;
    }
    if (run_folder) reach.own = resolve_real_path(*run_folder);
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = command.find('|', start);
        const auto words = shell_words(command.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (!words) return true;
        if (!words->empty()) {
            const std::string program = text_of(words->front());
            const bool ripgrep = program == "rg";
            const bool lister = program == "ls" || program == "dir";
            const bool recursive = lister && (has_short_option(*words, 'R') || has_long_option(*words, "--recursive"));
            reach.walks = ripgrep || recursive;
            // Following links on the way down leads wherever they point: not
            // known without walking the folders first.
            if (ripgrep && (has_short_option(*words, 'L') || has_long_option(*words, "--follow"))) return true;
            if (recursive && (has_short_option(*words, 'L') || has_long_option(*words, "--dereference"))) return true;
            // ripgrep searches the folder it runs in when it is given none
            // (after a bar it reads the bar instead), and a listing with no
            // folder lists that one.
            if (reach.walks && (start == 0 || lister) && reach.folder && path_within(reach.data, *reach.folder))
                return true;
            for (std::size_t i = 1; i < words->size(); ++i)
                for (const Word& candidate : path_candidates((*words)[i]))
                    if (reach.reaches(candidate)) return true;
        }
        if (bar == std::string_view::npos) return false;
        start = bar + 1;
    }
}

}  // namespace quorvane::vizede
