// The checks of a draft, placeholders, shell lines and the one-line summary.
#include <algorithm>
#include <array>
#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/scripts/saved.hpp"

namespace quorvane::server::scripts {
namespace {

using Json = nlohmann::json;

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-'; }

// At most 40 ASCII characters, begun by a letter or underscore; digits and hyphens may follow but
// not lead. So {out-dir} is a placeholder, while {1}, {}, {a,b} and {print $1} stay part of the
// command.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 40 || !name_start(name[0])) return false;
    return std::all_of(name.begin(), name.end(), name_char);
}

// An object of texts; absent gives none, null is refused ("expected a map").
Result<std::optional<std::map<std::string, std::string>>> read_params(const base::OrderedJson& object,
                                                                      std::string_view name) {
    auto params = QV_TRY(base::string_map(object, name, base::Presence::Defaulted));
    if (!params) return std::optional<std::map<std::string, std::string>>();
    return std::optional<std::map<std::string, std::string>>(std::in_place, params->begin(), params->end());
}

base::OrderedJson write_params(const std::optional<std::map<std::string, std::string>>& params) {
    return params ? base::OrderedJson(*params) : base::OrderedJson();
}

}  // namespace
}  // namespace quorvane::server::scripts

namespace quorvane::base::form {

// The same words as shell_name() gives and parse_shell() takes; a new shell must be added to each
// of them.
template <>
struct EnumForm<server::scripts::Shell> {
    static constexpr std::string_view expecting = "enum Shell";
    static constexpr std::array<std::string_view, 4> spellings{"bash", "powershell", "cmd", "sh"};
};

// title and command are the two required members. params goes through read_params and
// write_params, so that a missing object reads as no map rather than as an empty one.
template <>
struct RecordForm<server::scripts::Draft> {
    using R = server::scripts::Draft;
    static constexpr std::string_view expecting = "struct Draft";
    static constexpr std::array fields{
        field<&R::id>("id", Opt),
        field<&R::title>("title", Req),
        field<&R::command>("command", Req),
        field<&R::shell>("shell", Opt),
        field<&R::description>("description", Opt),
        field<&R::dir>("dir", Opt),
        field<&R::params, server::scripts::read_params, server::scripts::write_params>("params", Def),
        field<&R::dangerous>("dangerous", Opt),
        field<&R::agents_may_run>("agents_may_run", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server::scripts {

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

// Takes an object, or an array that json_record_from_array first turns into a record with
// kDraftMembers. A failure on either path comes back as InvalidInput with its message kept.
Result<Draft> read_draft(const base::OrderedJson& value) {
    auto read = [&]() -> Result<Draft> {
        if (!value.is_array()) return base::form::read_record_object<Draft>(value);
        const auto from_array = QV_TRY(base::json_record_from_array(value, "struct Draft", kDraftMembers));
        return base::form::read_members<Draft>(from_array);
    };
    auto draft = read();
    if (!draft) return fail(Error::Kind::InvalidInput, draft.error().message);
    return std::move(*draft);
}

Result<Draft> read_draft_text(std::string_view text) {
    // Declared before the parse, so that it lives through both the parse and read_draft().
    base::JsonDecodeSession places;
    auto json = base::read_record(text, kDraftMembers, "struct Draft");
    if (!json) return fail(Error::Kind::InvalidInput, json.error().message);
    return read_draft(*json);
}

// Checks the limits and returns the trimmed title, command and folder; the description is only
// measured, not copied into the result. The title is counted in characters, the command and
// description in bytes. The command loses only its trailing whitespace, so indentation on its
// first line survives.
Result<CheckedDraft> check_draft(const Draft& draft) {
    CheckedDraft out;
    out.title = std::string(base::trim_unicode_whitespace(draft.title));
    const std::size_t chars = base::char_count(out.title);
    if (chars < 1 || chars > kMaxTitleChars)
        return fail(Error::Kind::InvalidInput,
                    "a title is needed, at most " + std::to_string(kMaxTitleChars) + " letters");
    out.command = std::string(base::trim_unicode_whitespace_end(draft.command));
    if (out.command.empty() || out.command.size() > kMaxCommandBytes)
        return fail(Error::Kind::InvalidInput,
                    "a command is needed, at most " + std::to_string(kMaxCommandBytes) + " bytes");
    if (draft.dir) {
        std::string dir(base::trim_unicode_whitespace(*draft.dir));
        while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        // Backslashes are turned after the slashes are stripped, so a leading backslash is left as
        // a leading slash and refused below, while /web/ simply becomes web. C:\x fails on its
        // colon, ./web and web/../x on their parts; web/./x passes, as a lone dot is refused only
        // in front.
        std::replace(dir.begin(), dir.end(), '\\', '/');
        const auto refuse = [&] {
            return fail(Error::Kind::InvalidInput, "the folder " + dir + " is not inside the project");
        };
        if (!dir.empty()) {
            if (dir.front() == '/') return refuse();                // a root or a network prefix
            if (dir.size() >= 2 && dir[1] == ':') return refuse();  // a drive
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
        return fail(Error::Kind::InvalidInput,
                    "the description is longer than " + std::to_string(kMaxDescriptionBytes) + " bytes");
    return out;
}

// Finds the {name} spans from left to right, begin inclusive and end exclusive: in "echo {a} ${b}"
// only {a} counts, as 5 to 8, because a brace after $ belongs to a shell variable. After a brace
// that fails, the search moves on by one byte, so the inner {a} of {{a}} is still found.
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
        if (std::find(out.begin(), out.end(), placeholder.name) == out.end())
            out.push_back(std::move(placeholder.name));
    return out;
}

// Wraps the value in single quotes. For a POSIX shell it's becomes 'it'\''s', which closes the
// text, adds an escaped apostrophe and opens it again; for PowerShell it becomes 'it''s'. An empty
// value gives '' and so still stands as an argument there.
std::string quote_for_shell(Shell shell, std::string_view value) {
    // PowerShell also ends a '...' text at the typographic single quotes U+2018 to U+201B
    // (E2 80 98..9B); each is doubled, as an apostrophe is, to stay text.
    const auto typographic_quote = [&](std::size_t i) {
        return value.substr(i, 2) == "\xE2\x80" && i + 2 < value.size() &&
               static_cast<unsigned char>(value[i + 2]) >= 0x98 && static_cast<unsigned char>(value[i + 2]) <= 0x9B;
    };
    std::string out = "'";
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\'') {
            out += shell == Shell::Powershell ? "''" : "'\\''";
        } else if (shell == Shell::Powershell && typographic_quote(i)) {
            // The three bytes are one character: they are copied twice as a whole, and i skips the
            // two that the loop's own step does not.
            const std::string_view quote = value.substr(i, 3);
            out.append(quote).append(quote);
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out + "'";
}

// A given value wins over a default. Positions come from the original command, so braces inside an
// inserted value are not filled in turn. Without quote_for the value goes in as it is.
Result<std::string> fill_placeholders(std::string_view command, const std::map<std::string, std::string>& values,
                                      const std::map<std::string, std::string>& defaults,
                                      std::optional<Shell> quote_for) {
    std::string out;
    std::vector<std::string> missing;
    std::size_t copied = 0;
    for (const auto& placeholder : find_placeholders(command)) {
        out.append(command.substr(copied, placeholder.begin - copied));
        copied = placeholder.end;
        const std::string* value = nullptr;
        if (auto it = values.find(placeholder.name); it != values.end())
            value = &it->second;
        else if (auto d = defaults.find(placeholder.name); d != defaults.end())
            value = &d->second;
        if (!value) {
            if (std::find(missing.begin(), missing.end(), placeholder.name) == missing.end())
                missing.push_back(placeholder.name);
            // Nothing is put in its place, as the text is thrown away once a name is missing;
            // going on gathers all missing names for one message, such as {a}, {b}.
            continue;
        }
        out.append(quote_for ? quote_for_shell(*quote_for, *value) : *value);
    }
    out.append(command.substr(copied));
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) names += (names.empty() ? "{" : ", {") + name + "}";
        return fail(Error::Kind::InvalidInput, "it needs a value for " + names);
    }
    return out;
}

namespace {

// Where a byte of a POSIX shell command stands: outside quotes, within '...'
// or within "...". A command substitution, $(...) or `...`, opens a fresh
// level. Anything this misreads (a here-document, $'...') only spells the
// reference oddly: the value is still expanded, never parsed.
enum class Quoting { None, Single, Double };

// One nesting level of command substitution. Quotes start afresh in it, and the outer level's
// state waits below it on the stack.
struct Level {
    Quoting quoting = Quoting::None;
    char closer = 0;  // ')' for $(...), '`' for `...`, none at the top
    int parens = 0;   // parentheses open within a $(...) level
};

// Gives each byte the state in force before it is read, plus one entry for the end. In a'{x}' the
// opening quote is None, {x} and the closing quote are Single, and the end is None. In "$(echo
// '{x}')" the level opened by $( makes {x} Single, though the whole stands in double quotes.
std::vector<Quoting> quoting_at(std::string_view command) {
    std::vector<Quoting> at(command.size() + 1, Quoting::None);
    std::vector<Level> levels{Level{}};
    for (std::size_t i = 0; i < command.size(); ++i) {
        at[i] = levels.back().quoting;
        const char c = command[i];
        Level& level = levels.back();
        Quoting& now = level.quoting;
        if (now == Quoting::Single) {
            if (c == '\'') now = Quoting::None;
            continue;
        }
        if (c == '\\' && i + 1 < command.size()) {
            at[++i] = now;
        } else if (c == '$' && i + 1 < command.size() && command[i + 1] == '(') {
            // level and now refer into levels, and push_back may move its storage: now is read
            // before the push, and neither is used after it.
            at[++i] = now;
            levels.push_back(Level{Quoting::None, ')'});
        } else if (c == '`') {
            // the first backquote after an opening one closes it, whatever quotes lie between
            if (level.closer == '`')
                levels.pop_back();
            else
                levels.push_back(Level{Quoting::None, '`'});
        } else if (c == '(' && now == Quoting::None) {
            // Counts inner parentheses, so in $( (a) b ) the first ) closes the group and the
            // second ends the substitution.
            ++level.parens;
        } else if (c == ')' && now == Quoting::None && level.closer == ')') {
            if (level.parens > 0)
                --level.parens;
            else
                levels.pop_back();
        } else if (c == '"') {
            now = now == Quoting::Double ? Quoting::None : Quoting::Double;
        } else if (c == '\'' && now == Quoting::None) {
            now = Quoting::Single;
        }
    }
    at[command.size()] = levels.back().quoting;
    return at;
}

// Each form has the variable expanded within double quotes, so its text is neither split nor
// globbed, and restores the quoting around it. 'a{x}b' becomes 'a'"${NAME}"'b': the single quotes
// close, the reference stands in double quotes, and the single quotes open again.
std::string variable_reference(Quoting quoting, const std::string& variable) {
    switch (quoting) {
        case Quoting::Single: return "'\"${" + variable + "}\"'";
        case Quoting::Double: return "${" + variable + "}";
        case Quoting::None: break;
    }
    return "\"${" + variable + "}\"";
}

bool shell_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A [[ ... ]] test that compares numbers (its operands are arithmetic).
bool compares_numbers(std::string_view test) {
    // The operator must stand as a word of its own: "{n} -gt 3" counts, "a-gt" does not, and the
    // search then goes on to the next match.
    static constexpr std::array<std::string_view, 6> kNumberTests = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
    for (auto op : kNumberTests) {
        for (auto at = test.find(op); at != std::string_view::npos; at = test.find(op, at + 1)) {
            const std::size_t after = at + op.size();
            if ((at == 0 || shell_space(test[at - 1])) && (after == test.size() || shell_space(test[after])))
                return true;
        }
    }
    return false;
}

// Where bash reads the text as a number: within $((...)), ((...)), $[...],
// an array subscript ${name[...]}, and the part of a [[ ... ]] test (between
// && and ||) that compares numbers. There bash evaluates the text of a value
// as an expression, and an array subscript in that text runs the command it
// holds (a[$(cmd)]), quoted or not.
std::vector<bool> number_places(std::string_view command, const std::vector<Quoting>& quoting) {
    // One flag for each byte and one for the end. In $((1+{n})) the match starts at the first
    // parenthesis, so bytes 3 to 9 are marked, with {n} at 5 among them. The scan goes byte by
    // byte even through marked text, so nested forms are found as well. An unclosed $(( marks
    // through to the end.
    std::vector<bool> number(command.size() + 1, false);
    const auto code = [&](std::size_t i) { return quoting[i] != Quoting::Single; };
    // From `from`, where `depth` brackets are open, to just after the one that closes them all.
    const auto balanced_end = [&](std::size_t from, char open, char close, int depth) {
        std::size_t i = from;
        for (; i < command.size() && depth > 0; ++i) {
            if (!code(i)) continue;
            if (command[i] == open)
                ++depth;
            else if (command[i] == close)
                --depth;
        }
        return i;
    };
    const auto mark = [&](std::size_t from, std::size_t to) {
        std::fill(number.begin() + static_cast<std::ptrdiff_t>(from),
                  number.begin() + static_cast<std::ptrdiff_t>(std::min(to, command.size())), true);
    };
    const auto mark_number_tests = [&](std::size_t from, std::size_t to) {
        std::size_t piece = from;
        // Cuts the test at && and || and marks only the pieces that compare numbers: in [[ {a} ==
        // x && {n} -gt 3 ]] the placeholder {n} is marked and {a} is not. The step where i equals
        // to handles the last piece.
        for (std::size_t i = from; i <= to; ++i) {
            const bool joint =
                i + 1 < to && code(i) && (command[i] == '&' || command[i] == '|') && command[i + 1] == command[i];
            if (i < to && !joint) continue;
            if (compares_numbers(command.substr(piece, i - piece))) mark(piece, i);
            piece = i + 2;
            ++i;
        }
    };
    for (std::size_t i = 0; i + 1 < command.size(); ++i) {
        if (!code(i)) continue;
        const std::string_view rest = command.substr(i);
        if (rest.starts_with("((")) {
            mark(i + 2, balanced_end(i + 2, '(', ')', 2));
        } else if (rest.starts_with("$[")) {
            mark(i + 2, balanced_end(i + 2, '[', ']', 1));
        } else if (rest.starts_with("${")) {
            std::size_t j = i + 2;
            // ${#a[...]} and ${!a[...]} read the subscript as well
            if (j < command.size() && (command[j] == '#' || command[j] == '!')) ++j;
            const std::size_t name_at = j;
            while (j < command.size() && (name_start(command[j]) || (command[j] >= '0' && command[j] <= '9'))) ++j;
            if (j > name_at && j < command.size() && command[j] == '[') mark(j + 1, balanced_end(j + 1, '[', ']', 1));
        } else if (rest.starts_with("[[") &&
                   (i == 0 || shell_space(command[i - 1]) ||
                    std::string_view(";&|(!").find(command[i - 1]) != std::string_view::npos)) {
            // Reached only when [[ begins a word, so brackets that follow a letter are passed
            // over. end stops at the first ]] outside single quotes.
            std::size_t end = i + 2;
            while (end + 1 < command.size() && !(command[end] == ']' && command[end + 1] == ']' && code(end))) ++end;
            mark_number_tests(i + 2, std::min(end, command.size()));
        }
    }
    return number;
}

// An optional sign and decimal digits: all that arithmetic may read of a value.
bool whole_number(std::string_view value) {
    // -5, +3 and 007 pass; an empty text, a lone sign, 1.5 and 0x1f do not.
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) value.remove_prefix(1);
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A subscript holding a command substitution: bash runs it wherever it reads
// the value as a number, also in places the scan above does not see (let,
// declare -i, ${x:n}, a value read again by the script's own arithmetic).
bool runs_where_read_as_number(std::string_view value) {
    // Looks from the first [ on: a[$(date)] matches, while a[1] and a plain $(date) do not.
    const auto open = value.find('[');
    if (open == std::string_view::npos) return false;
    const std::string_view rest = value.substr(open);
    return rest.find("$(") != std::string_view::npos || rest.find('`') != std::string_view::npos;
}

}  // namespace

// Builds two texts. shown has the values quoted in place; for sh and bash, command refers to
// variables whose values travel in env, so the values are no part of the text the shell parses.
// With name set to "a b", echo {name} is shown as echo 'a b' and runs as echo
// "${QUORVANE_VALUE_1}". Other shells run the shown text.
Result<FilledCommand> fill_placeholders_for_agent(std::string_view command,
                                                  const std::map<std::string, std::string>& values,
                                                  const std::map<std::string, std::string>& defaults, Shell shell) {
    FilledCommand filled;
    // Comes first, as it fails when a placeholder has neither a value nor a default; past it,
    // defaults.at() below finds its name.
    filled.shown = QV_TRY(fill_placeholders(command, values, defaults, shell));
    if (shell != Shell::Sh && shell != Shell::Bash) {
        filled.command = filled.shown;
        return filled;
    }
    // Both are worked out from the original command, whose offsets the placeholders use, not from
    // the text being built.
    const std::vector<Quoting> quoting = quoting_at(command);
    const std::vector<bool> number = number_places(command, quoting);
    std::map<std::string, std::string> variable_of;
    std::size_t copied = 0;
    for (const auto& placeholder : find_placeholders(command)) {
        filled.command.append(command.substr(copied, placeholder.begin - copied));
        copied = placeholder.end;
        auto given = values.find(placeholder.name);
        const std::string& value = given != values.end() ? given->second : defaults.at(placeholder.name);
        if (number[placeholder.begin] && !whole_number(value))
            return fail(Error::Kind::InvalidInput,
                        "{" + placeholder.name + "} takes a whole number here: the command does arithmetic with it");
        if (runs_where_read_as_number(value))
            return fail(Error::Kind::InvalidInput, "{" + placeholder.name +
                                                       "} holds a subscript with a command in it, which bash runs "
                                                       "wherever it reads the value as a number");
        // A repeated name shares one variable. The map's size already counts the new entry, so
        // numbering starts at 1.
        auto [it, added] = variable_of.try_emplace(placeholder.name);
        if (added) {
            it->second = "QUORVANE_VALUE_" + std::to_string(variable_of.size());
            filled.env[it->second] = value;
        }
        // a whole number needs no quotes, and dash reads none within arithmetic
        filled.command.append(
            variable_reference(number[placeholder.begin] ? Quoting::Double : quoting[placeholder.begin], it->second));
    }
    filled.command.append(command.substr(copied));
    return filled;
}

// The command is a single argument after the flag, with no second shell around it to need more
// quoting. -NoProfile and /D keep startup commands set up on the machine out of the run.
std::vector<std::string> shell_command_for(Shell shell, const std::string& command) {
    switch (shell) {
        case Shell::Sh: return {"sh", "-c", command};
        case Shell::Bash: return {"bash", "-c", command};
        case Shell::Powershell: return {"pwsh", "-NoLogo", "-NoProfile", "-Command", command};
        case Shell::Cmd: return {"cmd.exe", "/D", "/C", command};
    }
    return {"sh", "-c", command};
}

// Gives the first line that has text, trimmed, with an ellipsis when another such line follows:
// "\n  npm ci\n\nnpm test" gives "npm ci …", and "npm ci\n" just "npm ci". A blank text gives an
// empty string.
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
