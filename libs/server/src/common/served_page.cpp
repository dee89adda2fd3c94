/*
 * Lists the files of a built web page as URL paths and tells whether a request is for one of them.
 * The page is kept in one process-wide cell that is filled once; request checks then look the path
 * up in its set of files and never touch the disk.
 */
#include "quorvane/server/common/served_page.hpp"

#include <mutex>
#include <optional>

namespace quorvane::server {

namespace {

struct PageCell {
    std::once_flag once;
    std::optional<ServedPage> page;
};

PageCell& page_cell() {
    static PageCell cell;
    return cell;
}

// Letters, digits and "._-~" only: a name that needs no escaping in a URL.
bool plain_name(const std::string& name) {
    // A leading dot rules out hidden files.
    if (name.empty() || name.front() == '.') return false;
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-' || c == '~';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

Result<std::set<std::string, std::less<>>> served_page_files(const std::filesystem::path& folder) {
    std::set<std::string, std::less<>> files;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    if (ec)
        return fail(Error::Kind::NotFound, "the page folder " + folder.string() + " cannot be read: " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(Error::Kind::Io, "the page folder " + folder.string() + " cannot be read: " + ec.message());
        // The status is that of the entry itself, so a symbolic link is neither a regular file nor
        // a folder here and is not listed.
        const auto status = it->symlink_status(ec);
        if (ec) continue;
        const std::string name = it->path().filename().string();
        // The server's own paths are never the page's.
        const bool server_path = it.depth() == 0 && (name == "api" || name == "bridge" || name == "plugin");
        if (!plain_name(name) || server_path) {
            // Without this the walk would still enter the refused folder and list its files.
            if (std::filesystem::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        if (!std::filesystem::is_regular_file(status)) continue;
        // A file "assets/app.js" in the folder is stored as "/assets/app.js", the form a request
        // path has.
        files.insert("/" + std::filesystem::relative(it->path(), folder).generic_string());
    }
    // The path "/" is answered with this file, so a page without it is refused here.
    if (!files.contains("/index.html"))
        return fail(
            Error::Kind::NotFound,
            folder.string() + " holds no index.html (build the page: cmake --build build --target quorvane_web)");
    return files;
}

void set_served_page(ServedPage page) {
    auto& cell = page_cell();
    // The first page set stays and later calls change nothing. Readers don't go through the
    // once_flag, so set the page before other threads ask for it.
    std::call_once(cell.once, [&] { cell.page = std::move(page); });
}

const ServedPage* served_page() {
    const auto& page = page_cell().page;
    return page ? &*page : nullptr;
}

std::string_view served_page_file(std::string_view path) { return path == "/" ? "/index.html" : path; }

bool is_served_page_request(std::string_view method, std::string_view path) {
    const ServedPage* page = served_page();
    if (!page || (method != "GET" && method != "HEAD")) return false;
    return page->files.contains(served_page_file(path));
}

}  // namespace quorvane::server
