#pragma once
// The project's package.json files, their scripts, and the package manager
// that runs them (npm, pnpm, yarn or bun).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server::scripts {

enum class PackageManager { Npm, Pnpm, Yarn, Bun };
std::string_view manager_name(PackageManager manager);
// The text before the first "@", trimmed, exactly "npm", "pnpm", "yarn" or "bun".
std::optional<PackageManager> parse_package_manager(std::string_view text);

struct PackageJson {
    std::optional<std::string> name;
    std::vector<std::pair<std::string, std::string>> scripts;  // file order
    std::optional<std::string> package_manager;
};
// A regular file of at most 2 MiB, byte-order marks skipped; none when it does not read.
std::optional<PackageJson> read_package_json(const std::filesystem::path& path);

// `relative` of plain names only ("/" or "\" between them) under `base`, when
// that is an existing folder whose links lead nowhere outside `base`; "" is
// `base` itself.
std::optional<std::filesystem::path> join_plain_relative(const std::filesystem::path& base, std::string_view relative);

struct Package {
    std::string dir;
    std::optional<std::string> name;
    PackageManager manager = PackageManager::Npm;
    std::vector<std::pair<std::string, std::string>> scripts;
};
nlohmann::ordered_json to_json(const Package& package);

using PathCheck = std::function<bool(std::string_view program)>;

std::optional<Package> find_package_json(const std::filesystem::path& root, std::string_view dir,
                                         const PathCheck& on_path);

// Every package.json up to five levels down (hidden, ignored and dependency
// or build folders left out) whose package has scripts; at most 60.
std::vector<Package> package_json_scripts(const std::filesystem::path& root, const PathCheck& on_path);

}  // namespace quorvane::server::scripts
