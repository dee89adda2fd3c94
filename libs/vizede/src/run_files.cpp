#include "quorvane/vizede/run_files.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/radu/paths.hpp"
#include "quorvane/vizede/paths.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kTextLimit = 1024 * 1024;
constexpr std::uint64_t kImageLimit = 4 * 1024 * 1024;
constexpr std::size_t kBinaryProbe = 8192;

const std::set<std::string> kSkippedFolders = {".git",        "venv",        ".venv",        ".lake",
                                               ".next",       "target",      ".cache",       ".gradle",
                                               "__pycache__", ".mypy_cache", "node_modules", ".pytest_cache"};

std::string kind_text(EntryKind kind) {
    switch (kind) {
        case EntryKind::Dir: return "dir";
        case EntryKind::File: return "file";
        case EntryKind::Link: return "link";
    }
    return "file";
}

std::string kind_text(ContentKind kind) {
    switch (kind) {
        case ContentKind::Text: return "text";
        case ContentKind::Image: return "image";
        case ContentKind::Binary: return "binary";
        case ContentKind::TooLarge: return "too_large";
    }
    return "text";
}

std::string time_text(tasks::DateTime time) { return base::format_rfc3339_nanos(time); }

std::optional<tasks::DateTime> modified_of(const fs::path& path, bool follow) {
    std::error_code code;
    fs::file_time_type time;
    if (follow) {
        time = fs::last_write_time(path, code);
    } else {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
        return tasks::DateTime(std::chrono::seconds(info.st_mtim.tv_sec) +
                               std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    }
    if (code) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(time));
}

bool inside(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p)
        if (p == path.end() || *f != *p) return false;
    return true;
}

fs::path resolved_or_given(const fs::path& path) {
    std::error_code code;
    fs::path canonical = fs::canonical(path, code);
    return code ? path : canonical;
}

struct Item {
    std::string name;
    std::string key;  // Unicode lower-case
    bool folder = false;
    fs::path path;
    fs::file_status status;
};

std::optional<std::string> image_mime(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "ico") return "image/x-icon";
    return std::nullopt;
}

}  // namespace

bool in_private_folder(const fs::path& target) {
    const fs::path home = studio_home_dir();
    const fs::path jobs = radu::jobs_config_path();
    for (const fs::path& place : {tasks_data_dir(), home / "USER", home / "radu", home / "doors", home / "project-api",
                                  jobs, radu::api_token_path(jobs)})
        if (inside(resolved_or_given(place), target)) return true;
    return false;
}

Error run_file_error(VizedeReason reason, std::string detail) {
    using Kind = Error::Kind;
    switch (reason) {
        case VizedeReason::OutsideFolder:
            return Error(Kind::PermissionDenied, "that path is outside the task's folder").because(reason);
        case VizedeReason::NoSuchFile: return Error(Kind::NotFound, "no such file").because(reason);
        case VizedeReason::NotAFile: return Error(Kind::Unsupported, "not a file").because(reason);
        case VizedeReason::Unreadable:
            return Error(Kind::Io, "could not read it: " + detail).detailed(std::move(detail)).because(reason);
        case VizedeReason::NulByte: return Error(Kind::InvalidInput, "the path holds a NUL byte").because(reason);
    }
    return Error(Kind::Internal, std::move(detail));
}

int run_file_status(const Error& error) {
    if (!error.in_area<VizedeReason>()) return 500;
    switch (error.reason_as<VizedeReason>()) {
        case VizedeReason::OutsideFolder: return 403;
        case VizedeReason::NoSuchFile: return 404;
        case VizedeReason::NotAFile: return 422;
        case VizedeReason::Unreadable: return 500;
        case VizedeReason::NulByte: return 400;
    }
    return 500;
}

json to_value(const Entry& entry) {
    json value = {{"path", entry.path}, {"kind", kind_text(entry.kind)}};
    if (entry.size) value["size"] = *entry.size;
    if (entry.modified) value["modified"] = time_text(*entry.modified);
    if (entry.skipped) value["skipped"] = true;
    return value;
}

json to_value(const FileTree& root) {
    json entries = json::array();
    for (const auto& entry : root.entries) entries.push_back(to_value(entry));
    return {{"id", root.id}, {"label", root.label}, {"path", root.path}, {"exists", root.exists}, {"entries", entries}};
}

json to_value(const RootTree& tree) {
    json roots = json::array();
    for (const auto& root : tree.roots) roots.push_back(to_value(root));
    return {{"task_id", tree.task_id},
            {"device", tree.device ? json(*tree.device) : json(nullptr)},
            {"built_at", time_text(tree.built_at)},
            {"roots", roots},
            {"truncated", tree.truncated}};
}

nlohmann::ordered_json to_ordered_value(const FileContent& content) {
    nlohmann::ordered_json value;
    value["root"] = content.root;
    value["path"] = content.path;
    value["size"] = content.size;
    if (content.modified) value["modified"] = time_text(*content.modified);
    value["kind"] = kind_text(content.kind);
    if (content.content) value["content"] = *content.content;
    if (content.mime) value["mime"] = *content.mime;
    value["truncated"] = content.truncated;
    return value;
}

json to_value(const FileContent& content) { return json(to_ordered_value(content)); }

namespace {

// Reads the members of one record; the first refusal names the record.
class RecordReader {
public:
    RecordReader(const json& value, std::string record) : value_(value), record_(std::move(record)) {
        if (!value.is_object()) fail("expected an object");
    }

    const json* member(const char* key, bool required) {
        if (!error_.empty()) return nullptr;
        auto found = value_.find(key);
        if (found == value_.end() || (found->is_null() && !required)) {
            if (required) fail(std::string("missing field `") + key + "`");
            return nullptr;
        }
        return &*found;
    }
    std::string text(const char* key) {
        const json* v = member(key, true);
        if (v && !v->is_string()) fail(std::string("field `") + key + "` is not a string");
        return v && v->is_string() ? v->get<std::string>() : std::string();
    }
    std::optional<std::string> optional_text(const char* key) {
        const json* v = member(key, false);
        if (!v) return std::nullopt;
        if (!v->is_string()) fail(std::string("field `") + key + "` is not a string");
        return v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
    }
    std::optional<std::uint64_t> optional_size(const char* key, bool required) {
        const json* v = member(key, required);
        if (!v) return std::nullopt;
        if (!v->is_number_unsigned()) {
            fail(std::string("field `") + key + "` is not an unsigned integer");
            return std::nullopt;
        }
        return v->get<std::uint64_t>();
    }
    bool flag(const char* key, bool required) {
        const json* v = member(key, required);
        if (!v) return false;
        if (!v->is_boolean()) fail(std::string("field `") + key + "` is not a boolean");
        return v->is_boolean() && v->get<bool>();
    }
    std::optional<tasks::DateTime> time(const char* key, bool required) {
        auto raw = required ? std::optional(text(key)) : optional_text(key);
        if (!raw || !error_.empty()) return std::nullopt;
        auto parsed = base::parse_rfc3339_nanos(*raw);
        if (!parsed) fail(std::string("field `") + key + "` is not a timestamp");
        return parsed ? std::optional<tasks::DateTime>(*parsed) : std::nullopt;
    }
    template <typename Kind>
    Kind word(const char* key, std::initializer_list<std::pair<std::string_view, Kind>> words) {
        const std::string given = text(key);
        for (const auto& [name, kind] : words)
            if (given == name) return kind;
        if (error_.empty()) fail("unknown variant `" + given + "` of field `" + key + "`");
        return words.begin()->second;
    }
    const json& array(const char* key) {
        static const json empty = json::array();
        const json* v = member(key, true);
        if (v && !v->is_array()) fail(std::string("field `") + key + "` is not an array");
        return v && v->is_array() ? *v : empty;
    }
    void fail(std::string why) {
        if (error_.empty()) error_ = record_ + ": " + std::move(why);
    }
    void take(const std::string& inner) {
        if (error_.empty()) error_ = inner;
    }
    const std::string& error() const { return error_; }

private:
    const json& value_;
    std::string record_;
    std::string error_;
};

Result<Entry> entry_from_value(const json& value) {
    RecordReader r(value, "struct Entry");
    Entry entry;
    entry.path = r.text("path");
    entry.kind =
        r.word<EntryKind>("kind", {{"dir", EntryKind::Dir}, {"file", EntryKind::File}, {"link", EntryKind::Link}});
    entry.size = r.optional_size("size", false);
    entry.modified = r.time("modified", false);
    entry.skipped = r.flag("skipped", false);
    if (!r.error().empty()) return fail(Error::Kind::Parse, r.error());
    return entry;
}

Result<FileTree> file_tree_from_value(const json& value) {
    RecordReader r(value, "struct FileTree");
    FileTree tree;
    tree.id = r.text("id");
    tree.label = r.text("label");
    tree.path = r.text("path");
    tree.exists = r.flag("exists", true);
    for (const auto& item : r.array("entries")) {
        auto entry = entry_from_value(item);
        if (!entry)
            r.take(entry.error().message);
        else
            tree.entries.push_back(std::move(*entry));
    }
    if (!r.error().empty()) return fail(Error::Kind::Parse, r.error());
    return tree;
}

}  // namespace

Result<RootTree> root_tree_from_value(const json& value) {
    RecordReader r(value, "struct RootTree");
    RootTree tree;
    tree.task_id = r.text("task_id");
    tree.device = r.optional_text("device");
    if (auto built = r.time("built_at", true)) tree.built_at = *built;
    for (const auto& item : r.array("roots")) {
        auto root = file_tree_from_value(item);
        if (!root)
            r.take(root.error().message);
        else
            tree.roots.push_back(std::move(*root));
    }
    tree.truncated = r.flag("truncated", false);
    if (!r.error().empty()) return fail(Error::Kind::Parse, r.error());
    return tree;
}

Result<FileContent> file_content_from_value(const json& value) {
    RecordReader r(value, "struct FileContent");
    FileContent content;
    content.root = r.text("root");
    content.path = r.text("path");
    content.size = r.optional_size("size", true).value_or(0);
    content.modified = r.time("modified", false);
    content.kind = r.word<ContentKind>("kind", {{"text", ContentKind::Text},
                                                {"image", ContentKind::Image},
                                                {"binary", ContentKind::Binary},
                                                {"too_large", ContentKind::TooLarge}});
    content.content = r.optional_text("content");
    content.mime = r.optional_text("mime");
    content.truncated = r.flag("truncated", false);
    if (!r.error().empty()) return fail(Error::Kind::Parse, r.error());
    return content;
}

std::vector<RunFileRoot> run_file_roots(const tasks::TaskManager& manager, const tasks::TaskDocument& task) {
    std::vector<RunFileRoot> roots;
    std::optional<fs::path> work;
    if (task.execution.workdir) {
        const std::string trimmed(base::trim_unicode_whitespace(*task.execution.workdir));
        if (!trimmed.empty() && fs::path(trimmed).is_absolute()) {
            work = fs::path(trimmed);
            roots.push_back({"work", "Working folder", *work});
        }
    }
    auto base = manager.run_folder_base(task);
    if (base && *base) {
        const fs::path runs = **base / tasks::run_folder_name(task.id);
        bool within = false;
        if (work) {
            std::error_code a, b;
            const fs::path work_real = fs::canonical(*work, a);
            const fs::path runs_real = fs::canonical(runs, b);
            within = (!a && !b) ? inside(work_real, runs_real) : inside(*work, runs);
        }
        if (!within) roots.push_back({"runs", "Run outputs", runs});
    }
    return roots;
}

void build_file_tree(const fs::path& folder, const std::string& prefix, int depth, std::size_t& budget,
                     std::vector<Entry>& out, bool& truncated) {
    std::error_code code;
    fs::directory_iterator it(folder, code);
    if (code) return;
    std::vector<Item> items;
    for (; it != fs::directory_iterator(); it.increment(code)) {
        if (code) break;
        std::error_code status_code;
        const auto status = it->symlink_status(status_code);
        if (status_code) continue;
        Item item;
        item.name = base::utf8_lossy(it->path().filename().string());
        item.key = base::to_lower(item.name);
        item.folder = fs::is_directory(status);
        item.path = it->path();
        item.status = status;
        items.push_back(std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.folder != b.folder) return a.folder;
        return a.key < b.key;
    });
    for (const auto& item : items) {
        if (truncated) return;
        if (budget == 0) {
            truncated = true;
            return;
        }
        --budget;
        const auto status = item.status;
        Entry entry;
        entry.path = prefix.empty() ? item.name : prefix + "/" + item.name;
        entry.modified = modified_of(item.path, false);
        if (fs::is_symlink(status)) {
            entry.kind = EntryKind::Link;
            out.push_back(std::move(entry));
        } else if (fs::is_directory(status)) {
            entry.kind = EntryKind::Dir;
            entry.skipped = kSkippedFolders.contains(item.name) || depth >= kTreeSkipDepth;
            const bool open = !entry.skipped;
            const std::string path = entry.path;
            out.push_back(std::move(entry));
            if (open) build_file_tree(item.path, path, depth + 1, budget, out, truncated);
        } else {
            entry.kind = EntryKind::File;
            std::error_code size_code;
            const auto size = fs::file_size(item.path, size_code);
            if (!size_code) entry.size = size;
            out.push_back(std::move(entry));
        }
    }
}

RootTree build_root_tree(const std::string& task_id, const std::optional<std::string>& device,
                         const std::vector<RunFileRoot>& roots) {
    RootTree tree{task_id, device, tasks::now_date_time(), {}, false};
    std::size_t budget = kTreeEntryBudget;
    for (const auto& root : roots) {
        FileTree listing{root.id, root.label, base::utf8_lossy(root.path.string()), false, {}};
        std::error_code code;
        listing.exists = fs::is_directory(root.path, code);
        bool truncated = false;
        if (listing.exists) build_file_tree(root.path, "", 0, budget, listing.entries, truncated);
        tree.truncated = tree.truncated || truncated;
        tree.roots.push_back(std::move(listing));
    }
    return tree;
}

Result<FileContent> read_run_file(const std::string& root_id, const fs::path& root_folder,
                                  const std::string& relative) {
    using Kind = VizedeReason;
    auto refuse = [](Kind kind, std::string detail = {}) { return fail(run_file_error(kind, std::move(detail))); };
    if (relative.empty()) return refuse(Kind::OutsideFolder);
    // The system reads a name only up to a NUL: it would open another file.
    if (relative.find('\0') != std::string::npos) return refuse(Kind::NulByte);
    const fs::path asked(relative);
    if (asked.has_root_path()) return refuse(Kind::OutsideFolder);
    fs::path clean;
    bool first = true;
    for (const auto& part : asked) {
        const std::string text = part.string();
        if (text == ".." || (first && text == ".")) return refuse(Kind::OutsideFolder);
        first = false;
        if (text.empty() || text == ".") continue;
        clean /= part;
    }
    if (clean.empty()) return refuse(Kind::OutsideFolder);
    std::error_code code;
    const fs::path root = fs::canonical(root_folder, code);
    if (code) return refuse(Kind::NoSuchFile);
    const fs::path target = fs::canonical(root / clean, code);
    if (code) return refuse(Kind::NoSuchFile);
    if (!inside(root, target) || in_private_folder(target)) return refuse(Kind::OutsideFolder);
    const auto status = fs::status(target, code);
    if (code) return refuse(Kind::Unreadable, code.message());
    if (!fs::is_regular_file(status)) return refuse(Kind::NotAFile);
    const auto size = fs::file_size(target, code);
    if (code) return refuse(Kind::Unreadable, code.message());

    FileContent content{root_id,           relative,     size,         modified_of(target, true),
                        ContentKind::Text, std::nullopt, std::nullopt, false};
    if (auto mime = image_mime(target)) {
        if (size > kImageLimit) {
            content.kind = ContentKind::TooLarge;
            return content;
        }
        auto bytes = base::read_file(target, kImageLimit + 1);
        if (!bytes) return refuse(Kind::Unreadable, bytes.error().message);
        content.kind = ContentKind::Image;
        content.content = base::base64_encode(*bytes);
        content.mime = *mime;
        return content;
    }
    std::ifstream in(target, std::ios::binary);
    if (!in) return refuse(Kind::Unreadable, "cannot open the file");
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, kTextLimit)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.substr(0, kBinaryProbe).find('\0') != std::string::npos) {
        content.kind = ContentKind::Binary;
        return content;
    }
    content.content = base::utf8_lossy(bytes);
    content.truncated = size > kTextLimit;
    return content;
}

}  // namespace quorvane::vizede
