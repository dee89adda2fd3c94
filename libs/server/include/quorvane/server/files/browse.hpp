#pragma once
// The folder picker's routes, over the machine's whole file system:
//   GET  /api/browse?path=...   the sub-folders of a folder (home by default; "~/" expands)
//   POST /api/browse/open       {"path"} shows a file or folder in the desktop's file manager
//   POST /api/browse/mkdir      {"parent","name"} creates one folder -> {"path"}
// Opening goes through the desktop's programs, never a shell: a file is shown
// selected through the file manager's D-Bus interface (dbus-send, its path as
// a percent-encoded file:// URI), a folder (or a file's folder when dbus-send
// is missing) is opened with xdg-open and its absolute path as the argument.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server {

class Routes;

struct BrowseEntry {
    std::string name;
    std::string path;
    bool has_children = false;
    bool hidden = false;

    bool operator==(const BrowseEntry&) const = default;
    // {"name","path","has_children","hidden"} in this order.
    nlohmann::ordered_json to_json() const;
};

// A path as the picker shows and sends it back: its text with invalid UTF-8
// replaced. A '\' is an ordinary name character on Linux and stays, so the
// text names the same folder when it comes back.
std::string browse_path_text(const std::filesystem::path& path);

// The folders (not links to folders) of `folder`, sorted by their Unicode
// lower-cased names (stable); an unreadable folder or entry lists less, never fails.
std::vector<BrowseEntry> list_subfolders(const std::filesystem::path& folder);

// "file://" and the absolute path with every segment percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

void register_browse_routes(Routes& routes);

}  // namespace quorvane::server
