#include "quorvane/server/scripts/packages.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/fs/dir_walker.hpp"

namespace quorvane::server::scripts {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::uint64_t kMaxPackageJson = 2'097'152;
constexpr std::size_t kMaxPackages = 60;
constexpr std::size_t kMaxDepth = 5;
constexpr std::array<std::string_view, 7> kSkippedFolders = {"node_modules", "bower_components", "dist",  "build",
                                                             "out",          "target",           "vendor"};

struct LockFile {
    std::string_view name;
    PackageManager manager;
};
constexpr std::array<LockFile, 6> kLockFiles = {{
    {"pnpm-lock.yaml", PackageManager::Pnpm},
    {"yarn.lock", PackageManager::Yarn},
    {"bun.lockb", PackageManager::Bun},
    {"bun.lock", PackageManager::Bun},
    {"package-lock.json", PackageManager::Npm},
    {"npm-shrinkwrap.json", PackageManager::Npm},
}};

bool is_regular(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_regular_file(path, ec);
}

std::optional<PackageManager> lock_file_manager(const stdfs::path& folder) {
    std::optional<PackageManager> first;
    bool npm = false;
    for (const auto& lock : kLockFiles) {
        if (!is_regular(folder / lock.name)) continue;
        if (!first) first = lock.manager;
        if (lock.manager == PackageManager::Npm) npm = true;
    }
    if (npm) return PackageManager::Npm;
    return first;
}

std::optional<PackageManager> declared_manager(const std::optional<PackageJson>& package) {
    if (!package || !package->package_manager) return std::nullopt;
    return parse_package_manager(*package->package_manager);
}

}  // namespace

std::string_view manager_name(PackageManager manager) {
    switch (manager) {
        case PackageManager::Npm: return "npm";
        case PackageManager::Pnpm: return "pnpm";
        case PackageManager::Yarn: return "yarn";
        case PackageManager::Bun: return "bun";
    }
    return "npm";
}

std::optional<PackageManager> parse_package_manager(std::string_view text) {
    const std::string_view name = base::trim_unicode_whitespace(text.substr(0, text.find('@')));
    for (auto manager : {PackageManager::Npm, PackageManager::Pnpm, PackageManager::Yarn, PackageManager::Bun})
        if (name == manager_name(manager)) return manager;
    return std::nullopt;
}

std::optional<PackageJson> read_package_json(const stdfs::path& path) {
    if (!is_regular(path)) return std::nullopt;
    auto text = base::read_file(path, kMaxPackageJson);
    if (!text) return std::nullopt;
    std::string_view body = *text;
    while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    // Only the members read here may not repeat; a repeat elsewhere is no concern of ours.
    static constexpr std::array<std::string_view, 3> kOwnMembers = {"name", "scripts", "packageManager"};
    base::JsonReadOptions options;
    options.unique_top_members = kOwnMembers;
    auto json = base::parse_ordered_json(body, options);
    if (!json || !json->is_object()) return std::nullopt;
    PackageJson out;
    if (auto name = json->find("name"); name != json->end() && name->is_string()) out.name = name->get<std::string>();
    if (auto pm = json->find("packageManager"); pm != json->end() && pm->is_string())
        out.package_manager = pm->get<std::string>();
    if (auto scripts = json->find("scripts"); scripts != json->end() && !scripts->is_null()) {
        if (!scripts->is_object()) return std::nullopt;
        for (const auto& [name, command] : scripts->items()) {
            if (!command.is_string() || base::trim_unicode_whitespace(name).empty()) continue;
            out.scripts.emplace_back(name, command.get<std::string>());
        }
    }
    return out;
}

std::optional<stdfs::path> join_plain_relative(const stdfs::path& base, std::string_view relative) {
    stdfs::path out = base;
    if (!relative.empty()) {
        if (relative.front() == '/' || relative.front() == '\\') return std::nullopt;
        std::size_t start = 0;
        bool first = true;
        while (start <= relative.size()) {
            auto end = relative.find_first_of("/\\", start);
            if (end == std::string_view::npos) end = relative.size();
            const std::string_view part = relative.substr(start, end - start);
            start = end + 1;
            if (part.empty()) continue;
            if (part == "..") return std::nullopt;
            if (part == ".") {
                if (first) return std::nullopt;
                continue;
            }
            if (first && part.size() >= 2 && part[1] == ':') return std::nullopt;  // a drive prefix
            first = false;
            out /= std::string(part);
        }
    }
    std::error_code ec;
    if (!stdfs::is_directory(out, ec)) return std::nullopt;
    // a link inside the project to a folder outside it is no folder of the project
    const stdfs::path real = stdfs::canonical(out, ec);
    if (ec) return std::nullopt;
    const stdfs::path real_base = stdfs::canonical(base, ec);
    if (ec) return std::nullopt;
    if (std::mismatch(real_base.begin(), real_base.end(), real.begin(), real.end()).first != real_base.end())
        return std::nullopt;
    return out;
}

nlohmann::ordered_json to_json(const Package& package) {
    Json out = Json::object();
    out["dir"] = package.dir;
    out["name"] = package.name ? Json(*package.name) : Json(nullptr);
    out["manager"] = manager_name(package.manager);
    Json scripts = Json::array();
    for (const auto& [name, command] : package.scripts) {
        Json script = Json::object();
        script["name"] = name;
        script["command"] = command;
        scripts.push_back(std::move(script));
    }
    out["scripts"] = std::move(scripts);
    return out;
}

std::optional<Package> find_package_json(const stdfs::path& root, std::string_view dir, const PathCheck& on_path) {
    auto folder = join_plain_relative(root, dir);
    if (!folder) return std::nullopt;
    auto package = read_package_json(*folder / "package.json");
    if (!package) return std::nullopt;

    std::optional<PackageManager> manager = declared_manager(package);
    if (!manager) {
        std::error_code ec;
        const stdfs::path real_root = stdfs::weakly_canonical(root, ec);
        stdfs::path level = *folder;
        for (bool first = true;; first = false) {
            if (!first) {
                if (auto declared = declared_manager(read_package_json(level / "package.json"))) {
                    manager = declared;
                    break;
                }
            }
            if (auto locked = lock_file_manager(level)) {
                manager = locked;
                break;
            }
            if (stdfs::weakly_canonical(level, ec) == real_root || !level.has_parent_path() ||
                level.parent_path() == level)
                break;  // npm, without the PATH check
            level = level.parent_path();
        }
    }
    PackageManager chosen = PackageManager::Npm;
    if (manager && on_path(manager_name(*manager))) chosen = *manager;
    return Package{std::string(dir), package->name, chosen, package->scripts};
}

std::vector<Package> package_json_scripts(const stdfs::path& root, const PathCheck& on_path) {
    std::set<std::string> folders;
    fs::WalkerBuilder walker(root);
    walker.hidden(true)
        .ignore(true)
        .git_ignore(true)
        .git_exclude(true)
        .git_global(false)
        .parents(true)
        .require_git(false)
        .max_depth(kMaxDepth)
        .filter_entry([](const fs::WalkerEntry& entry) {
            if (!entry.is_dir()) return true;
            const std::string name = entry.path.filename().string();
            return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) == kSkippedFolders.end();
        });
    walker.walk([&](fs::WalkerItem item) {
        if (!item || item->is_dir() || item->path.filename() != "package.json") return;
        std::error_code ec;
        const stdfs::path relative = item->path.parent_path().lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") return;
        std::string dir;
        for (const auto& part : relative) {
            if (part == ".") continue;
            if (!dir.empty()) dir += '/';
            dir += part.string();
        }
        folders.insert(dir);
    });
    if (!folders.contains("") && is_regular(root / "package.json")) folders.insert("");
    std::vector<Package> out;
    for (const auto& dir : folders) {
        auto package = find_package_json(root, dir, on_path);
        if (!package || package->scripts.empty()) continue;
        out.push_back(std::move(*package));
        if (out.size() >= kMaxPackages) break;
    }
    return out;
}

}  // namespace quorvane::server::scripts
