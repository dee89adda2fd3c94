/*
 * Recognises shell lines that would keep running, such as dev servers and log followers, and
 * rewrites them as a bash script that starts the job in the background and answers at once.
 * detach_if_long_running drives the rest: it turns program and arguments into one line, has that
 * line cut into pieces and matched against fixed patterns, then picks a log path and wraps the
 * line. The log folder is prepared only after a match, so an ordinary command creates nothing on
 * disk. The patterns are built once and shared by later calls.
 */
#include "quorvane/agent_tools/shell/long_running.hpp"

#include <quorvane/base/regex.hpp>
#include <quorvane/base/text.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

struct LongRunningPatterns {
    // Finds lines that already limit or detach themselves: one of these words at the start of a
    // piece, or an `&` that ends a line. "npm run dev &" matches by its last character, while "a
    // && b" does not, because text follows the `&`.
    base::Regex bounded = base::Regex::fixed(R"((?m)(?:^|[;&|(]\s*)(?:timeout\s|nohup\s|setsid\s|disown\b)|&\s*$)");
    // Cuts at single characters, so `&&` gives two cuts with an empty piece between them; the
    // shape pattern can't match an empty piece.
    base::Regex splitter = base::Regex::fixed(R"([\n;&|(])");
    // Each part is optional, so this can match nothing at all. "NODE_ENV=dev npx -y vite" loses
    // everything before "vite".
    base::Regex prefix = base::Regex::fixed(R"(^(?:[A-Z_][A-Z0-9_]*=\S*\s+)*(?:exec\s+|npx\s+(?:-y\s+)?)?)");
    base::Regex shape = base::Regex::fixed(
        "^(?:"
        R"(python[\d.]*\s+-m\s+http\.server\b)"
        R"(|python[\d.]*\s+(?:\S+/)?manage\.py\s+runserver\b)"
        R"(|(?:uvicorn|gunicorn|hypercorn|daphne)\b)"
        R"(|flask\s+run\b)"
        R"(|streamlit\s+run\b)"
        R"(|jupyter\s+(?:notebook|lab)\b)"
        R"(|(?:npm|pnpm|yarn|bun)\s+(?:run\s+)?(?:dev|start|serve|watch|preview)\b)"
        R"(|(?:vite|next\s+dev|nuxt\s+dev|astro\s+dev|webpack\s+serve|webpack-dev-server|nodemon|live-server|http-server|serve)(?:\s|$))"
        R"(|tsc\b.*\s(?:-w|--watch)\b)"
        R"(|cargo\s+watch\b)"
        R"(|(?:tauri|cargo\s+tauri|npm\s+run\s+tauri)\s+dev\b)"
        R"(|php\s+-S\b)"
        R"(|ruby\s+-run\s+-e\s*httpd\b)"
        R"(|rails\s+s(?:erver)?\b)"
        R"(|tail\s+(?:-\S*\s+)*-[fF]\b)"
        R"(|journalctl\b.*\s-f\b)"
        R"(|docker(?:-compose|\s+compose)\s+up\b)"
        R"(|(?:docker|kubectl)\s+logs\b.*\s-f\b)"
        R"(|watch\s+\S)"
        ")");
    // The shape pattern accepts "vite" followed by a space, which takes in "vite build", a command
    // that ends by itself.
    base::Regex build_exception = base::Regex::fixed(R"(^vite\s+build\b)");
    // With -d or --detach, compose returns once the containers are started, so there is nothing
    // left to detach.
    base::Regex detached_exception =
        base::Regex::fixed(R"(^docker(?:-compose|\s+compose)\s+up\b.*\s(?:-d|--detach)\b)");
};

// Built on the first call; the language makes initialising a function-local static safe when
// several threads arrive together.
const LongRunningPatterns& patterns() {
    static const LongRunningPatterns built;
    return built;
}

// The shape and exception patterns begin with `^`, so whitespace, variable assignments and
// launchers have to be removed before they are tried.
bool piece_is_long_running(std::string_view piece, const LongRunningPatterns& p) {
    piece = base::trim_unicode_whitespace(piece);
    if (auto prefix = p.prefix.find(piece, 0, {.anchored = true}); prefix && *prefix)
        piece.remove_prefix((*prefix)->second);
    return p.shape.search(piece) && !p.build_exception.search(piece) && !p.detached_exception.search(piece);
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A folder that only this user can enter: a real folder (not a link), ours,
// closed to group and others.
bool is_private_folder(const stdfs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes the folder or takes an existing one, then checks what is really there, since EEXIST also
// covers files, links and other users' folders. lstat does not follow a link, so a link is
// refused. Our own folder with wider permissions is narrowed to 0700 rather than refused.
Result<stdfs::path> private_child_folder(const stdfs::path& parent, const std::string& name) {
    const stdfs::path dir = parent / name;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(
            Error(Error::Kind::Io, "could not create " + dir.string() + ": " + std::strerror(errno)).coded(errno));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return fail(Error::Kind::Refused, dir.string() + " is not a folder of this user");
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return fail(
            Error(Error::Kind::Io, "could not close " + dir.string() + " to other users: " + std::strerror(errno))
                .coded(errno));
    }
    return dir;
}

// A relative value counts as unset, because its meaning would change with the current folder.
std::optional<stdfs::path> absolute_env_folder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    stdfs::path dir(value);
    if (!dir.is_absolute()) return std::nullopt;
    return dir;
}

}  // namespace

// One matching piece is enough for the whole line. "cd web && npm run dev" is tested as "cd web",
// an empty piece and "npm run dev", and the last one matches. The loop tests the text before each
// cut, so the text after the last cut needs the final call. If splitting fails, the list of cuts
// is empty and the line is tested as one piece.
bool is_long_running(std::string_view line) {
    line = base::trim_unicode_whitespace(line);
    if (line.empty()) return false;
    const auto& p = patterns();
    if (p.bounded.search(line)) return false;
    std::size_t begin = 0;
    for (const auto& [cut_begin, cut_end] : p.splitter.find_all(line).value_or(std::vector<base::Regex::Span>{})) {
        if (piece_is_long_running(line.substr(begin, cut_begin - begin), p)) return true;
        begin = cut_end;
    }
    return piece_is_long_running(line.substr(begin), p);
}

// An inner quote is doubled: say "hi" becomes "say ""hi""".
std::string quote_cmd_word(std::string_view word) {
    std::string out = "\"";
    for (const char c : word) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// For a shell called with -c or -lc, the script itself is the line to inspect; for cmd, the words
// after /c are joined by spaces.
std::string command_text(std::string_view program, const std::vector<std::string>& args) {
    if ((program == "sh" || program == "zsh" || program == "bash") && args.size() >= 2 &&
        (args[0] == "-c" || args[0] == "-lc")) {
        return args[1];
    }
    if ((program == "cmd" || program == "cmd.exe") && args.size() >= 2 && (args[0] == "/c" || args[0] == "/C")) {
        std::string out;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (i > 1) out += ' ';
            out += args[i];
        }
        return out;
    }
    std::string out = quote_cmd_word(program);
    for (const auto& arg : args) out += " " + quote_cmd_word(arg);
    return out;
}

// Each run of characters other than ASCII letters and digits becomes one dash, with none at the
// start or end of the words. "npm run dev" at 1700000000000 gives "1700000000000-npm-run-dev.log".
std::string background_log_name(std::string_view line, std::uint64_t epoch_ms) {
    std::string slug;
    bool in_word = false;
    for (const char c : line) {
        if (is_ascii_alnum(c)) {
            if (!in_word && !slug.empty()) slug += '-';
            slug += c;
            in_word = true;
        } else {
            in_word = false;
        }
    }
    // The slug holds ASCII only, so cutting at 40 bytes can't split a character.
    if (slug.size() > 40) slug.resize(40);
    if (slug.empty()) slug = "cmd";
    return std::to_string(epoch_ms) + "-" + slug + ".log";
}

std::string background_log_name(std::string_view line) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge unsigned
    // number; zero is used instead.
    return background_log_name(line, ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
}

// Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string sh_single_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// The line is quoted as one word, so the inner bash parses it and the outer script does not. After
// one second `kill -0` tests whether the job exists without sending it a signal: a live job is
// reported with its pid and log, and a finished one has its log printed.
std::string wrap_background_sh(std::string_view line, const stdfs::path& log_file) {
    // `set -m` gives the detached job a process group of its own, so ending
    // this wrapper's group after it answers leaves the job running; `set +m`
    // right after keeps bash from reporting the job's end on stderr.
    return "log=" + sh_single_quote(log_file.string()) + "; set -m; nohup bash -c " + sh_single_quote(line) +
           " > \"$log\" 2>&1 < /dev/null & pid=$!; set +m; sleep 1; if kill -0 $pid 2>/dev/null; then echo \"[quorvane] "
           "long-running command detached so the turn does not hang — pid $pid, still running. Output: $log (read "
           "it with tail; stop it with kill $pid).\"; else echo \"[quorvane] command exited within 1s — its "
           "output:\"; cat \"$log\"; fi";
}

Result<stdfs::path> background_log_dir() {
    if (auto runtime = absolute_env_folder("XDG_RUNTIME_DIR"); runtime && is_private_folder(*runtime)) {
        return private_child_folder(*runtime, "quorvane-bg");
    }
    // The temp folder may be shared by several users, so the name carries the user id, as in
    // /tmp/quorvane-bg-1000.
    const stdfs::path temp = absolute_env_folder("TMPDIR").value_or("/tmp");
    return private_child_folder(temp, "quorvane-bg-" + std::to_string(::geteuid()));
}

// An empty optional means the command should run as given; an error means it should be detached
// but its log folder could not be prepared.
Result<std::optional<CommandLine>> detach_if_long_running(std::string_view program,
                                                          const std::vector<std::string>& args) {
    const std::string line = command_text(program, args);
    if (!is_long_running(line)) return std::optional<CommandLine>();
    auto dir = background_log_dir();
    if (!dir) return std::unexpected(dir.error());
    const stdfs::path log_file = *dir / background_log_name(line);
    return std::optional<CommandLine>(CommandLine{"bash", {"-c", wrap_background_sh(line, log_file)}});
}

}  // namespace quorvane::agent_tools
