#include "quorvane/core/path.hpp"

#include <algorithm>
#include <vector>

#include "quorvane/base/text.hpp"

namespace quorvane::core {

std::string path_text(const std::filesystem::path& path) { return base::lossless_name_text(path.native()); }

std::string lossy_path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

std::filesystem::path text_path(std::string_view text) {
    return std::filesystem::path(base::lossless_name_bytes(text));
}

std::string to_slash_path(std::string_view path) {
    // Linux has no verbatim prefix and no '\' separator: nothing to rewrite.
    return std::string(path);
}

std::optional<std::string> relative_to_root(std::string_view path, const std::filesystem::path& root) {
    const std::string p = to_slash_path(path);
    const std::string r = to_slash_path(path_text(root));
    if (p == r) return std::string();
    if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') {
        return p.substr(r.size() + 1);
    }
    return std::nullopt;
}

std::string slash_parent_dir(std::string_view relative) {
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return std::string();
    return std::string(relative.substr(0, slash));
}

std::string strip_project_root(std::string_view path, const std::filesystem::path& root) {
    std::string p = to_slash_path(path);
    const std::string r = to_slash_path(path_text(root));
    if (p.size() >= r.size() && p.compare(0, r.size(), r) == 0) p.erase(0, r.size());
    const auto first = p.find_first_not_of('/');
    return first == std::string::npos ? std::string() : p.substr(first);
}

bool is_usable_client_path(std::string_view path) {
    // NUL is the one byte no Linux file name can hold; the system calls stop
    // at it, so "keep.txt\0.bak" would name keep.txt and "..\0" the parent.
    return path.find('\0') == std::string_view::npos;
}

namespace {

// `p` (a client path in bytes, '/' between its names) under the root, with
// "." and empty names skipped and ".." dropping the name before it.
std::optional<std::filesystem::path> resolve_under(const std::filesystem::path& root, std::string_view p) {
    const std::string& r = root.native();
    std::string_view relative = p;
    if (!p.empty() && p.front() == '/') {
        if (p == r) {
            relative = {};
        } else if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') {
            relative = p.substr(r.size() + 1);
        } else {
            return std::nullopt;
        }
    }

    std::vector<std::string_view> kept;
    std::size_t begin = 0;
    while (begin <= relative.size()) {
        auto end = relative.find('/', begin);
        if (end == std::string_view::npos) end = relative.size();
        const auto segment = relative.substr(begin, end - begin);
        if (segment == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        begin = end + 1;
    }

    std::filesystem::path result = root;
    if (kept.empty()) return result;
    std::string joined;
    for (const auto segment : kept) {
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    result /= joined;
    return result;
}

}  // namespace

std::optional<std::filesystem::path> project_relative_path(const std::filesystem::path& root, std::string_view path) {
    // The names are read back to their bytes first (a name that is not
    // UTF-8 comes as path_text gave it), and every check below is on those.
    std::string p = base::lossless_name_bytes(path);
    if (!is_usable_client_path(p)) return std::nullopt;
    if (p.find('\\') != std::string::npos) {
        // A client path may use '\\' as well as '/' between its names, but on
        // Linux a name may hold it: a file or folder that is there under the
        // name as written is the one meant, so a\\b.txt is never saved over
        // a/b.txt. Otherwise the backslashes separate names.
        if (auto literal = resolve_under(root, p)) {
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(*literal, ec))) return literal;
        }
        std::replace(p.begin(), p.end(), '\\', '/');
    }
    return resolve_under(root, p);
}

}  // namespace quorvane::core
