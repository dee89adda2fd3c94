#pragma once
// Finding the Node.js runtime (and other programs) the way a user's shell
// would, also when the desktop program did not inherit the shell's set-up:
// PATH, then the folders of the common Node version managers, then fixed places.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>

namespace quorvane::core {

using NodeVersion = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// "v20.11.1" -> (20, 11, 1); missing or unreadable parts count as 0
// ("v18.x" -> (18, 0, 0), "1.2.3-rc.1" -> (1, 2, 0)).
NodeVersion parse_node_version(std::string_view text);

// `path` when it is an existing regular file; else, when it has no
// extension, `path` + ".exe" when that is one; else none.
std::optional<std::filesystem::path> executable_candidate(const std::filesystem::path& path);

// The first folder of PATH that holds `name` (see executable_candidate).
// Empty and relative PATH entries are skipped: they would resolve against
// whatever the current folder happens to be.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// What to run Node with: QUORVANE_NODE when set and not empty (as given),
// PATH, the newest nvm / fnm install, Volta, fixed system places, and last
// the bare name "node". Never fails.
std::filesystem::path find_node_binary();

}  // namespace quorvane::core
