/*
 * Reads, rewrites and discovers the versions that a project's JSON and TOML manifests declare. A
 * relative path is first checked and mapped to a kind by its file name, then the file is read as
 * UTF-8 and the version located: in JSON by scanning the raw text, in TOML through the parsed
 * document. Writing replaces only the version's own bytes, so comments, key order and spacing stay
 * as they were. Discovery walks the project tree and keeps a manifest only when the same reading
 * code finds a version in it.
 */
#include "quorvane/core/services/version/manifests.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/release.hpp"
#include "quorvane/fs/dir_walker.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;

// A manifest larger than this is not a manifest anyone wrote by hand.
constexpr std::uint64_t kManifestMaxBytes = 16 * 1024 * 1024;

// A row of the table that manifest_kind searches by file name and manifest_kind_word searches by
// kind.
struct KindName {
    std::string_view file_name;
    ManifestKind kind;
    std::string_view word;
};

constexpr std::array<KindName, 5> kKinds{{
    {"package.json", ManifestKind::PackageJson, "package-json"},
    {"Cargo.toml", ManifestKind::CargoToml, "cargo-toml"},
    {"pyproject.toml", ManifestKind::Pyproject, "pyproject"},
    {"tauri.conf.json", ManifestKind::TauriConf, "tauri-conf"},
    {"plugin.json", ManifestKind::PluginJson, "plugin-json"},
}};

// Folders that usually hold dependencies or build results, whose manifests are not the project's
// own; discover_version_files does not enter them.
constexpr std::array<std::string_view, 7> kSkippedFolders{"dist",   "venv",   "build",       ".venv",
                                                          "target", "vendor", "node_modules"};

bool is_toml(ManifestKind kind) { return kind == ManifestKind::CargoToml || kind == ManifestKind::Pyproject; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t skip_json_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_json_space(text[pos])) ++pos;
    return pos;
}

// The offset just after the closing quote of the string whose opening quote
// is at `open`; none when it never closes.
std::optional<std::size_t> json_string_end(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // The character after a backslash is passed over unread, so an escaped quote does not
            // end the string.
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::nullopt;
}

// Reading and writing both start here, so a path that climbs out with ".." or has an unknown file
// name is refused before a file is opened.
Result<ManifestKind> known_manifest(std::string_view relative_path) {
    if (!is_plain_relative_path(relative_path)) {
        return fail(
            other_error(fmt::format("{}: must be a path inside the project, with forward slashes", relative_path)));
    }
    const auto kind = manifest_kind(relative_path);
    if (!kind) return fail(other_error(fmt::format("{}: not a known manifest", relative_path)));
    return *kind;
}

Result<std::string> read_manifest_text(const stdfs::path& file) {
    auto text = base::read_file(file, kManifestMaxBytes);
    if (!text) return fail(io_error(text.error().message));
    // byte_offset later counts code points in this text, which works only on well-formed UTF-8.
    if (!base::is_valid_utf8(*text)) {
        return fail(io_error("stream did not contain valid UTF-8: " + base::utf8_lossy(file.native())));
    }
    return std::move(*text);
}

// The tables that may hold the version, in the order they are asked.
std::vector<std::vector<std::string_view>> toml_version_tables(ManifestKind kind) {
    if (kind == ManifestKind::CargoToml) return {{"package"}, {"workspace", "package"}};
    return {{"project"}, {"tool", "poetry"}};
}

// The string node of the version entry, or null.
const toml::value<std::string>* toml_version_node(const toml::table& document, ManifestKind kind) {
    // The first table with a string version wins. In a Cargo manifest with "version.workspace =
    // true" the package entry is a table and not a string, so the search moves on to
    // workspace.package.
    for (const auto& table_path : toml_version_tables(kind)) {
        // A missing key or a node that is not a table turns node into null, and the null carries
        // through the remaining steps.
        const toml::node* node = &document;
        for (std::string_view key : table_path) {
            const toml::table* table = node ? node->as_table() : nullptr;
            node = table ? table->get(key) : nullptr;
        }
        const toml::table* table = node ? node->as_table() : nullptr;
        const toml::node* version = table ? table->get("version") : nullptr;
        // The pointer leads into document, so the caller has to keep that table alive while using
        // the node.
        if (version && version->is_string()) return version->as_string();
    }
    return nullptr;
}

Result<toml::table> parse_toml(std::string_view text, std::string_view relative_path) {
    // toml++ reports bad input by throwing here; turning that into a Result with the error's
    // position leaves callers one way to handle failure.
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(parse_error(fmt::format("{}: {} at line {} column {}", relative_path, e.description(),
                                            e.source().begin.line, e.source().begin.column)));
    }
}

// The parsed value is dropped: only validity matters, because find_json_version scans the text
// without noticing broken syntax elsewhere.
Status check_json(std::string_view text, std::string_view relative_path) {
    auto parsed = base::parse_json(text);
    if (!parsed) return fail(parse_error(fmt::format("{}: {}", relative_path, parsed.error().message)));
    return {};
}

// The byte offset of a toml++ position: lines end at "\n", columns count
// code points from 1.
std::optional<std::size_t> byte_offset(std::string_view text, const toml::source_position& position) {
    std::size_t offset = 0;
    for (toml::source_index line = 1; line < position.line; ++line) {
        const auto newline = text.find('\n', offset);
        if (newline == std::string_view::npos) return std::nullopt;
        offset = newline + 1;
    }
    for (toml::source_index column = 1; column < position.column; ++column) {
        // A column beyond the end of its line does not fit this text, so the answer is none and
        // not an offset in the next line.
        if (offset >= text.size() || text[offset] == '\n') return std::nullopt;
        ++offset;
        // Skip the continuation bytes of a multi-byte code point.
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
    }
    return offset;
}

// The end offset of the TOML string literal that starts at `begin`, in any
// of its four forms; none when no literal starts there or it never closes.
std::optional<std::size_t> toml_string_end(std::string_view text, std::size_t begin) {
    const std::string_view rest = text.substr(begin);
    // The three-quote forms must be tried first, because their first two quotes would otherwise
    // read as an empty string.
    for (std::string_view delimiter : {std::string_view("\"\"\""), std::string_view("'''")}) {
        if (!rest.starts_with(delimiter)) continue;
        // Only the double-quoted form has escapes; between three single quotes a backslash is an
        // ordinary character.
        const bool basic = delimiter[0] == '"';
        for (std::size_t i = 3; i < rest.size(); ++i) {
            if (basic && rest[i] == '\\') {
                ++i;
            } else if (rest.substr(i).starts_with(delimiter)) {
                // In """a"""" the delimiter matches at 4, so end starts at 7 and the one extra
                // quote moves it to 8.
                std::size_t end = i + 3;
                // Up to two quotes may stand right before the closing delimiter.
                for (int extra = 0; extra < 2 && end < rest.size() && rest[end] == delimiter[0]; ++extra) ++end;
                return begin + end;
            }
        }
        // An unclosed literal stops here; falling through to the one-quote forms would report an
        // end after two quotes.
        return std::nullopt;
    }
    if (rest.starts_with('"')) {
        // Backslashes hide quotes in the same way in JSON and in TOML basic strings, so the JSON
        // scanner serves both. Its result counts from rest, hence the added begin.
        const auto end = json_string_end(rest, 0);
        return end ? std::optional(begin + *end) : std::nullopt;
    }
    if (rest.starts_with('\'')) {
        const auto close = rest.find('\'', 1);
        return close == std::string_view::npos ? std::nullopt : std::optional(begin + close + 1);
    }
    return std::nullopt;
}

// `text` as the inside of a double-quoted JSON or TOML basic string.
std::string quoted_string_body(std::string_view text) {
    std::string out;
    // Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are all 0x80 or
    // above and pass through unchanged.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\u{:04X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

Result<std::string> rewrite_json(std::string text, std::string_view relative_path, std::string_view version) {
    const auto range = find_json_version(text);
    if (!range) {
        return fail(other_error(fmt::format("{}: has no top-level \"version\"", relative_path)));
    }
    // The range lies inside the quotes, so the quotes in the file stay and only the escaped body
    // is swapped.
    text.replace(range->first, range->second - range->first, quoted_string_body(version));
    return text;
}

Result<std::string> rewrite_toml(std::string text, std::string_view relative_path, ManifestKind kind,
                                 std::string_view version) {
    const toml::table document = QV_TRY(parse_toml(text, relative_path));
    const auto* node = toml_version_node(document, kind);
    if (!node) {
        return fail(other_error(fmt::format("{}: declares no version of its own", relative_path)));
    }
    // Positions from the parsed document fit only the text it was parsed from, so both ends are
    // found before anything is replaced.
    const auto begin = byte_offset(text, node->source().begin);
    const auto end = begin ? toml_string_end(text, *begin) : std::nullopt;
    const auto cannot = [&] {
        return fail(other_error(fmt::format("{}: the version could not be rewritten in place", relative_path)));
    };
    if (!end) return cannot();
    // Here the literal goes together with its quotes, so a single-quoted or multi-line version
    // becomes a plain double-quoted one.
    text.replace(*begin, *end - *begin, "\"" + quoted_string_body(version) + "\"");

    // The splice must leave a document that says exactly the new version.
    auto check = parse_toml(text, relative_path);
    if (!check) return cannot();
    const auto* written = toml_version_node(*check, kind);
    if (!written || written->get() != version) return cannot();
    return text;
}

}  // namespace

// Only the last path part counts, and letter case matters: "apps/web/package.json" is known,
// "Package.json" is not.
std::optional<ManifestKind> manifest_kind(std::string_view relative_path) {
    const auto slash = relative_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    for (const auto& entry : kKinds) {
        if (entry.file_name == name) return entry.kind;
    }
    return std::nullopt;
}

std::string_view manifest_kind_word(ManifestKind kind) {
    for (const auto& entry : kKinds) {
        if (entry.kind == kind) return entry.word;
    }
    // Reached only for a kind that has no row in the table.
    return "package-json";
}

// Judges the text alone and looks up nothing on disk. "app/Cargo.toml" passes, while "/app",
// "a//b", "a/" and "../a" are refused.
bool is_plain_relative_path(std::string_view path) {
    if (path.empty() || path.starts_with('/')) return false;
    // Keeps out Windows separators and drive prefixes such as "C:".
    if (path.find_first_of("\\:") != std::string_view::npos) return false;
    std::size_t begin = 0;
    while (true) {
        const auto slash = path.find('/', begin);
        const std::string_view part =
            path.substr(begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
        if (part.empty() || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        begin = slash + 1;
    }
}

// Gives the start and the exclusive end of the text between the value's quotes. In {"version":
// "1.2"} the value's opening quote is at 12, so the result is 13 and 16.
std::optional<std::pair<std::size_t, std::size_t>> find_json_version(std::string_view text) {
    // Braces and brackets both count, and depth 1 means directly inside the outermost one. Strings
    // are jumped over whole, so a brace inside a string changes nothing.
    std::size_t depth = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth > 0) --depth;
        } else if (c == '"') {
            const auto end = json_string_end(text, pos);
            if (!end) return std::nullopt;
            const std::string_view content = text.substr(pos + 1, *end - pos - 2);
            pos = *end;
            // pos already stands just past the string, so continue has to bypass the increment at
            // the end of the loop or a character would be lost.
            if (depth != 1 || content != "version") continue;
            const std::size_t colon = skip_json_space(text, pos);
            if (colon >= text.size() || text[colon] != ':') continue;  // a value that reads "version"
            const std::size_t value = skip_json_space(text, colon + 1);
            // The first top-level "version" key decides: when its value is not a string the search
            // ends, without looking for another.
            if (value >= text.size() || text[value] != '"') return std::nullopt;
            const auto value_end = json_string_end(text, value);
            if (!value_end) return std::nullopt;
            return std::pair{value + 1, *value_end - 1};
        }
        ++pos;
    }
    return std::nullopt;
}

// A bad path, an unreadable file or broken syntax is an error; a valid manifest without a string
// version of its own gives an empty optional.
Result<std::optional<std::string>> read_declared_version(const stdfs::path& project_root,
                                                         std::string_view relative_path) {
    const ManifestKind kind = QV_TRY(known_manifest(relative_path));
    const std::string text = QV_TRY(read_manifest_text(project_root / relative_path));
    if (is_toml(kind)) {
        const toml::table document = QV_TRY(parse_toml(text, relative_path));
        const auto* node = toml_version_node(document, kind);
        if (!node) return std::optional<std::string>();
        return std::optional<std::string>(node->get());
    }
    QV_TRY(check_json(text, relative_path));
    const auto range = find_json_version(text);
    if (!range) return std::optional<std::string>();
    return std::optional<std::string>(text.substr(range->first, range->second - range->first));
}

Status write_declared_version(const stdfs::path& project_root, std::string_view relative_path,
                              std::string_view version) {
    const ManifestKind kind = QV_TRY(known_manifest(relative_path));
    const stdfs::path file = project_root / relative_path;
    std::string text = QV_TRY(read_manifest_text(file));
    // The new text is built completely in memory, so a failed rewrite returns before the file is
    // touched.
    const std::string updated = is_toml(kind) ? QV_TRY(rewrite_toml(std::move(text), relative_path, kind, version))
                                              : QV_TRY(rewrite_json(std::move(text), relative_path, version));
    auto written = base::write_file_atomic(file, updated, base::FileMode::keep_or(0644));
    if (!written) return fail(io_error(written.error().message));
    return {};
}

std::vector<std::string> discover_version_files(const stdfs::path& project_root) {
    quorvane::fs::WalkerBuilder walker(project_root);
    walker.hidden(true)
        .ignore(true)
        .git_ignore(true)
        .git_exclude(true)
        .git_global(true)
        .parents(true)
        .max_depth(3)
        .filter_entry([](const quorvane::fs::WalkerEntry& entry) {
            // The root has depth 0 and is let through whatever its name, so a project kept in a
            // folder called "build" is still searched. Files pass too and are judged during the
            // walk.
            if (!entry.is_dir() || entry.depth == 0) return true;
            const std::string name = entry.path.filename().string();
            return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) == kSkippedFolders.end();
        });

    std::vector<std::string> found;
    walker.walk([&](quorvane::fs::WalkerItem item) {
        // An entry the walker could not read is passed over silently. Leaving out symlinks keeps a
        // linked manifest from being listed under a second path.
        if (!item || item->is_dir() || item->is_symlink()) return;
        // The name test comes before any reading, so only files with a known manifest name are
        // opened and parsed.
        if (!manifest_kind(item->path.filename().string())) return;
        auto relative = version_file_relative_path(project_root, item->path);
        if (!relative || relative->empty()) return;
        auto declared = read_declared_version(project_root, *relative);
        // A manifest that fails to parse, or that declares no version of its own, is left out
        // without an error.
        if (declared && *declared) found.push_back(std::move(*relative));
    });
    // Shallow paths come first, then plain byte order: "package.json", "app/Cargo.toml",
    // "web/package.json". The result therefore does not depend on the order of the walk.
    std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        const auto depth_a = std::count(a.begin(), a.end(), '/');
        const auto depth_b = std::count(b.begin(), b.end(), '/');
        if (depth_a != depth_b) return depth_a < depth_b;
        return a < b;
    });
    return found;
}

}  // namespace quorvane::core
