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
#include "quorvane/vizede/paths.hpp"

namespace quorvane::vizede {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kTextLimit = 1024 * 1024;
constexpr std::uint64_t kImageLimit = 4 * 1024 * 1024;
constexpr std::size_t kBinaryProbe = 8192;

const std::set<std::string> kSkippedFolders = {".git",   "venv",   ".venv",       ".lake",       ".next",
                                               "target", ".cache", ".gradle",     "__pycache__", ".mypy_cache",
                                               "node_modules", ".pytest_cache"};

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
        return tasks::DateTime(std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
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
};

void walk(const fs::path& folder, const std::string& prefix, int level, std::size_t& budget, bool& truncated,
          std::vector<Entry>& out) {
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
        std::error_code status_code;
        const auto status = fs::symlink_status(item.path, status_code);
        if (status_code) continue;
        Entry entry;
        entry.path = prefix.empty() ? item.name : prefix + "/" + item.name;
        entry.modified = modified_of(item.path, false);
        if (fs::is_symlink(status)) {
            entry.kind = EntryKind::Link;
            out.push_back(std::move(entry));
        } else if (fs::is_directory(status)) {
            entry.kind = EntryKind::Dir;
            entry.skipped = kSkippedFolders.contains(item.name) || level >= kTreeDepthLimit;
            const bool open = !entry.skipped;
            const std::string path = entry.path;
            out.push_back(std::move(entry));
            if (open) walk(item.path, path, level + 1, budget, truncated, out);
        } else {
            entry.kind = EntryKind::File;
            std::error_code size_code;
            const auto size = fs::file_size(item.path, size_code);
            if (!size_code) entry.size = size;
            out.push_back(std::move(entry));
        }
    }
}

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

// The user's own secrets stay out of every answer, whatever a task's
// working folder says.
bool in_private_folder(const fs::path& target) {
    for (const fs::path& folder : {tasks_data_dir(), studio_home_dir() / "USER"})
        if (inside(resolved_or_given(folder), target)) return true;
    return false;
}

}  // namespace

std::string RunFileError::message() const {
    switch (kind) {
        case Kind::Outside: return "that path is outside the task's folder";
        case Kind::Missing: return "no such file";
        case Kind::NotAFile: return "not a file";
        case Kind::Unreadable: return "could not read it: " + detail;
    }
    return detail;
}

int RunFileError::status() const {
    switch (kind) {
        case Kind::Outside: return 403;
        case Kind::Missing: return 404;
        case Kind::NotAFile: return 422;
        case Kind::Unreadable: return 500;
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

json to_value(const RootTree& root) {
    json entries = json::array();
    for (const auto& entry : root.entries) entries.push_back(to_value(entry));
    return {{"id", root.id}, {"label", root.label}, {"path", root.path}, {"exists", root.exists}, {"entries", entries}};
}

json to_value(const FileTree& tree) {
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

std::vector<FileRoot> run_file_roots(const tasks::TaskManager& manager, const tasks::TaskDocument& task) {
    std::vector<FileRoot> roots;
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

RootTree build_root_tree(const FileRoot& root, std::size_t& budget, bool& truncated) {
    RootTree tree{root.id, root.label, base::utf8_lossy(root.path.string()), false, {}};
    std::error_code code;
    tree.exists = fs::is_directory(root.path, code);
    if (tree.exists) walk(root.path, "", 1, budget, truncated, tree.entries);
    return tree;
}

FileTree build_local_file_tree(const std::string& task_id, const std::optional<std::string>& device,
                               const std::vector<FileRoot>& roots) {
    FileTree tree{task_id, device, tasks::now_date_time(), {}, false};
    std::size_t budget = kTreeEntryBudget;
    for (const auto& root : roots) tree.roots.push_back(build_root_tree(root, budget, tree.truncated));
    return tree;
}

Result<FileContent, RunFileError> read_run_file(const std::string& root_id, const fs::path& root_folder,
                                                const std::string& relative) {
    using Kind = RunFileError::Kind;
    auto refuse = [](Kind kind, std::string detail = {}) { return std::unexpected(RunFileError{kind, std::move(detail)}); };
    if (relative.empty()) return refuse(Kind::Outside);
    const fs::path asked(relative);
    if (asked.has_root_path()) return refuse(Kind::Outside);
    fs::path clean;
    bool first = true;
    for (const auto& part : asked) {
        const std::string text = part.string();
        if (text == ".." || (first && text == ".")) return refuse(Kind::Outside);
        first = false;
        if (text.empty() || text == ".") continue;
        clean /= part;
    }
    if (clean.empty()) return refuse(Kind::Outside);
    std::error_code code;
    const fs::path root = fs::canonical(root_folder, code);
    if (code) return refuse(Kind::Missing);
    const fs::path target = fs::canonical(root / clean, code);
    if (code) return refuse(Kind::Missing);
    if (!inside(root, target) || in_private_folder(target)) return refuse(Kind::Outside);
    const auto status = fs::status(target, code);
    if (code) return refuse(Kind::Unreadable, code.message());
    if (!fs::is_regular_file(status)) return refuse(Kind::NotAFile);
    const auto size = fs::file_size(target, code);
    if (code) return refuse(Kind::Unreadable, code.message());

    FileContent content{root_id, relative, size, modified_of(target, true), ContentKind::Text, std::nullopt,
                        std::nullopt, false};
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
