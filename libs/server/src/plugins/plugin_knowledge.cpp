// A plugin's knowledge: its Markdown notes, its chat's title and
// instructions, its agent's name, identity and instructions.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/user_records/front_matter.hpp"
#include "quorvane/server/plugins/plugin_data.hpp"
#include "quorvane/server/plugins/plugins.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kMaxNotes = 200;
constexpr std::size_t kMaxNoteChars = 16000;
constexpr std::size_t kMaxDescriptionChars = 500;
constexpr std::size_t kMaxInstructionChars = 20000;
constexpr std::size_t kMaxIdentityChars = 1500;
// A note is read only this far: a file larger than any note that could be
// kept (its cap in characters, each at most four bytes, plus its front
// matter) is refused without reading it whole.
constexpr std::uint64_t kMaxNoteBytes = 256 * 1024;

// A byte-order mark dropped and CR LF read as LF.
std::string normalised(std::string text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

bool note_name_ok(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

struct NoteText {
    std::string description;
    std::string body;
};

NoteText split_note(const std::string& text) {
    std::optional<std::string_view> matter;
    std::string_view rest;
    if (text.starts_with("---\n")) {
        const std::string_view after = std::string_view(text).substr(4);
        if (const std::size_t close = after.find("\n---\n"); close != std::string_view::npos) {
            matter = after.substr(0, close);
            rest = after.substr(close + 5);
        } else if (after.ends_with("\n---")) {
            matter = after.substr(0, after.size() - 4);
        }
    }
    if (!matter) return NoteText{"", std::string(base::trim_unicode_whitespace(text))};
    NoteText note;
    for (std::string_view line : base::split_lines(*matter)) {
        if (!line.starts_with("description:")) continue;
        std::string_view value = base::trim_unicode_whitespace(line.substr(12));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        note.description = std::string(value);
        break;
    }
    note.body = std::string(base::trim_unicode_whitespace(rest));
    return note;
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// `path` with every link resolved, when it stays inside `root` (itself
// canonical); "path escapes plugin" otherwise.
Result<stdfs::path> contained_path(const stdfs::path& root, const stdfs::path& path) {
    std::error_code ec;
    const stdfs::path full = stdfs::canonical(path, ec);
    if (ec) return std::unexpected(file_error(path, ec));
    auto a = full.begin();
    for (auto b = root.begin(); b != root.end(); ++b, ++a) {
        if (a == full.end() || *a != *b) return fail(Error::Kind::PermissionDenied, "path escapes plugin");
    }
    return full;
}

// A dot entry of the plugin folder (".env", ".git/…"), by the name asked for
// or by where it really lies, is read as a file that is not there: the
// folder is often the plugin's working folder, and its secrets stay there.
bool hidden_below(const stdfs::path& root, const stdfs::path& full) {
    return is_hidden_plugin_path(full.lexically_relative(root));
}

Error missing_file(const stdfs::path& path) { return file_error(path, {ENOENT, std::generic_category()}); }

Result<stdfs::path> canonical_folder(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::path root = stdfs::canonical(folder, ec);
    if (ec) return std::unexpected(file_error(folder, ec));
    return root;
}

// Reads `full` (judged inside the canonical plugin folder `root` by
// contained_path) below the plugin folder's handle, never by its path again:
// a folder on the way swapped for a link since it was judged leads nowhere
// outside ("path escapes plugin"), and a file that really lies under a dot
// entry is not there. The errors of base::read_file otherwise.
Result<std::string> read_in_plugin(const stdfs::path& plugin_folder, const stdfs::path& root, const stdfs::path& full,
                                   std::optional<std::uint64_t> max_bytes = std::nullopt) {
    auto held = ContainedFolder::open(plugin_folder);
    if (!held) return std::unexpected(file_error(plugin_folder, {held.error(), std::generic_category()}));
    auto opened = open_within(**held, full.lexically_relative(root));
    if (!opened) {
        switch (open_refusal(opened.error())) {
            case OpenRefusal::Outside:
            case OpenRefusal::Link: return fail(Error::Kind::PermissionDenied, "path escapes plugin");
            case OpenRefusal::Folder:
                return fail(Error::Kind::InvalidInput, "could not read " + full.string() + ": it is a folder");
            case OpenRefusal::Failed:
                return std::unexpected(file_error(full, {opened.error().code, std::generic_category()}));
            case OpenRefusal::NotFound: break;
        }
        return std::unexpected(missing_file(full));
    }
    const std::uint64_t size = opened->file_size();
    if (max_bytes && size > *max_bytes)
        return fail(Error::Kind::InvalidInput, "the file " + full.string() + " is larger than the limit of " +
                                                   std::to_string(*max_bytes) + " bytes");
    const int fd = opened->release();
    net::FileStream stream = net::FileStream::adopt_regular(fd, size);
    const auto lies = (*held)->relative_of(fd);
    if (!lies) return fail(Error::Kind::PermissionDenied, "path escapes plugin");
    if (is_hidden_plugin_path(*lies)) return std::unexpected(missing_file(full));
    std::string text = QV_TRY(read_whole(std::move(stream)));
    if (!base::is_valid_utf8(text)) return fail(Error::Kind::Parse, "stream did not contain valid UTF-8");
    return text;
}

// The names in `folder` (judged inside the canonical plugin folder `root`),
// listed through the plugin folder's handle as read_in_plugin reads: a
// folder swapped for a link to elsewhere lists nothing of the elsewhere.
Result<std::vector<std::string>> names_in_plugin(const stdfs::path& plugin_folder, const stdfs::path& root,
                                                 const stdfs::path& folder) {
    auto held = ContainedFolder::open(plugin_folder);
    if (!held) return std::unexpected(file_error(plugin_folder, {held.error(), std::generic_category()}));
    auto opened = (*held)->open(folder.lexically_relative(root), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened && (opened.error() == EXDEV || opened.error() == ELOOP))
        return fail(Error::Kind::PermissionDenied, "path escapes plugin");
    if (!opened) return std::unexpected(file_error(folder, {opened.error(), std::generic_category()}));
    DIR* dir = ::fdopendir(opened->get());
    if (dir == nullptr) return std::unexpected(file_error(folder, {errno, std::generic_category()}));
    opened->release();
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

Result<std::optional<std::string>> read_plugin_text(const stdfs::path& folder,
                                                    const std::optional<std::string>& relative, std::size_t cap) {
    if (!relative) return std::optional<std::string>();
    const stdfs::path path = QV_TRY(resolve_in_plugin(folder, *relative));
    const stdfs::path root = QV_TRY(canonical_folder(folder));
    const std::string text = normalised(QV_TRY(read_in_plugin(folder, root, path)));
    return std::optional<std::string>(std::string(base::truncate_chars(base::trim_unicode_whitespace(text), cap)));
}

// The notes of `folder` (inside the plugin folder `plugin_root`); a note whose
// links lead out of the plugin is skipped, never read.
Result<nlohmann::json> load_notes(const stdfs::path& plugin_root, const stdfs::path& folder,
                                  std::vector<std::string>& skipped) {
    const stdfs::path root = QV_TRY(canonical_folder(plugin_root));
    std::vector<stdfs::path> files;
    for (const std::string& name : QV_TRY(names_in_plugin(plugin_root, root, folder))) {
        if (name.starts_with('.')) continue;
        const stdfs::path path = folder / name;
        std::error_code status_ec;
        if (stdfs::is_regular_file(stdfs::status(path, status_ec)) && path.extension() == ".md") files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    nlohmann::json notes = nlohmann::json::array();
    for (const auto& path : files) {
        const std::string file_name = base::utf8_lossy(path.filename().string());
        const std::string name = base::utf8_lossy(path.stem().string());
        if (base::to_lower(file_name) == "readme.md") continue;
        if (!note_name_ok(name)) {
            skipped.push_back(file_name + ": the name must be letters, digits, '.', '_' or '-' (128 at most)");
            continue;
        }
        auto inside = contained_path(root, path);
        if (!inside) {
            if (inside.error().kind != Error::Kind::PermissionDenied) return std::unexpected(inside.error());
            skipped.push_back(file_name + ": " + inside.error().message);
            continue;
        }
        if (hidden_below(root, *inside)) continue;  // a link to a dot file: as if not there
        auto text = read_in_plugin(plugin_root, root, *inside, kMaxNoteBytes);
        // Gone, or under a dot entry after all, since it was listed: as if never there.
        if (!text && text.error().kind == Error::Kind::NotFound) continue;
        if (!text && text.error().kind == Error::Kind::PermissionDenied) {
            skipped.push_back(file_name + ": " + text.error().message);
            continue;
        }
        if (!text && text.error().kind == Error::Kind::InvalidInput) {
            skipped.push_back(file_name + ": over " + std::to_string(kMaxNoteBytes / 1024) + " KiB");
            continue;
        }
        if (!text) return std::unexpected(text.error());
        const NoteText note = split_note(normalised(std::move(*text)));
        const std::size_t body_chars = base::char_count(note.body);
        if (note.body.empty()) {
            skipped.push_back(file_name + ": empty");
        } else if (body_chars > kMaxNoteChars) {
            skipped.push_back(file_name + ": " + std::to_string(body_chars) + " characters, the cap is " +
                              std::to_string(kMaxNoteChars));
        } else if (base::char_count(note.description) > kMaxDescriptionChars) {
            skipped.push_back(file_name + ": description over " + std::to_string(kMaxDescriptionChars) + " characters");
        } else if (notes.size() >= kMaxNotes) {
            skipped.push_back(file_name + ": over " + std::to_string(kMaxNotes) + " notes");
        } else {
            notes.push_back({{"body", note.body}, {"description", note.description}, {"name", name}});
        }
    }
    return notes;
}

// The parts of a relative path, each a plain name; none for anything else
// (a NUL byte too: the system would read the name only up to it).
std::optional<stdfs::path> plain_relative(std::string_view text) {
    stdfs::path out;
    bool first = true;
    std::size_t at = 0;
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!text.empty() && (text.front() == '/' || text.front() == '\\')) return std::nullopt;
    while (at <= text.size()) {
        const std::size_t end = text.find_first_of("/\\", at);
        const std::string_view part =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!part.empty()) {
            if (part == "..") return std::nullopt;
            if (part == ".") {
                if (first) return std::nullopt;
            } else {
                if (first && part.size() >= 2 && part[1] == ':') return std::nullopt;
                out /= std::string(part);
            }
            first = false;
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return out;
}

}  // namespace

Result<stdfs::path> resolve_in_plugin(const stdfs::path& folder, std::string_view relative) {
    auto parts = plain_relative(relative);
    if (!parts) return fail(Error::Kind::InvalidInput, "illegal path");
    const stdfs::path root = QV_TRY(canonical_folder(folder));
    if (is_hidden_plugin_path(*parts)) return std::unexpected(missing_file(root / *parts));
    stdfs::path full = QV_TRY(contained_path(root, root / *parts));
    if (hidden_below(root, full)) return std::unexpected(missing_file(root / *parts));
    return full;
}

std::optional<stdfs::path> plain_relative_path(std::string_view text) { return plain_relative(text); }

Result<nlohmann::json> load_plugin_knowledge(std::string_view id) {
    const InstalledPlugin plugin = QV_TRY(find_installed_plugin(id));
    const PluginManifest manifest = QV_TRY(read_plugin_manifest(plugin.folder, plugin.label));
    nlohmann::json out = nlohmann::json::object();
    std::vector<std::string> skipped;
    out["notes"] = nullptr;
    if (const auto& knowledge = manifest.contributes.knowledge) {
        const stdfs::path folder = QV_TRY(resolve_in_plugin(plugin.folder, *knowledge));
        out["notes"] = QV_TRY(load_notes(plugin.folder, folder, skipped));
    }
    out["skipped"] = skipped;
    out["chatTitle"] = nullptr;
    out["instructions"] = nullptr;
    if (const auto& chat = manifest.contributes.chat) {
        out["chatTitle"] = chat->title;
        out["instructions"] =
            text_or_null(QV_TRY(read_plugin_text(plugin.folder, chat->instructions, kMaxInstructionChars)));
    }
    out["agent"] = nullptr;
    if (const auto& agent = manifest.contributes.agent) {
        out["agent"] = {
            {"identity", text_or_null(QV_TRY(read_plugin_text(plugin.folder, agent->identity, kMaxIdentityChars)))},
            {"instructions",
             text_or_null(QV_TRY(read_plugin_text(plugin.folder, agent->instructions, kMaxInstructionChars)))},
            {"name", std::string(base::trim_unicode_whitespace(agent->name))}};
    }
    return out;
}

}  // namespace quorvane::server
