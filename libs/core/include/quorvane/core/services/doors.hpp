#pragma once
// Door files: a running server announces its loopback port and its local
// token in ~/.quorvane/doors/server-<pid>.json so that other local programs
// (the task daemon's model bridge, command-line clients) can reach it.
// The folder is private (0700) and each door file 0600: the token is a secret.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/core_error.hpp"

namespace quorvane::core {

struct Door {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
    // The server's per-boot local token (its x-quorvane-token); a secret,
    // never logged. Absent when the server has none.
    std::optional<std::string> token;

    bool operator==(const Door&) const = default;
};

// One compact JSON object, keys "pid", "port", "token" in this order, no
// spaces and no final line break; "token" left out when absent:
// {"pid":1234,"port":50123}
std::string serialize_door(const Door& door);

// A door from its file text: an object with "pid" (fits 32 unsigned bits),
// "port" (fits 16 unsigned bits) and an optional "token" (string or null);
// other keys are ignored, a repeated key makes it invalid. An array
// [pid, port] or [pid, port, token] is read the same way. None when invalid.
std::optional<Door> parse_door(std::string_view text);

// ~/.quorvane/doors, or none when the home folder is unknown.
std::optional<std::filesystem::path> doors_dir();

// Writes server-<pid>.json for `door` (0600, folder 0700) through an atomic
// replace and returns its path. Error kind Io ("no home folder", or the
// file system's own sentence).
Result<std::filesystem::path> write_server_door(const Door& door);

// Deletes this process's door; every failure is ignored.
void remove_server_door();

// The doors in the folder ("server-*.json"; unreadable or invalid files are
// skipped, not deleted), sorted by pid. Empty when nothing can be read.
std::vector<std::pair<std::filesystem::path, Door>> list_doors();

// The door in one file, or none when it cannot be read or is invalid.
std::optional<Door> read_door_file(const std::filesystem::path& path);

// Deletes the doors whose process has ended. A process that exists but
// belongs to someone else counts as alive; a live process that started after
// its door was written (the pid was reused) counts as ended. Never fails.
void prune_dead_doors();

}  // namespace quorvane::core
