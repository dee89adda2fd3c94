/*
 * Keeps one small JSON file per server process id, holding the pid, the port and an optional
 * token. Writing goes from doors_dir through serialize_door to disk; reading goes through
 * list_doors, read_door_file and parse_door. A file can outlive its process, so prune_dead_doors
 * compares each listed door with the process that now holds its pid. The doors folder is the state
 * that all of these share.
 */
#include "quorvane/core/services/doors.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "services/process_liveness.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

// The start time read from /proc and the file time are each precise to about
// a second; a process counts as newer than its door only beyond this margin.
constexpr auto kStartTimeSlack = std::chrono::seconds(2);

stdfs::path door_file_name(std::uint32_t pid) { return "server-" + std::to_string(pid) + ".json"; }

// The JSON library stores integers as signed or unsigned, so both kinds are accepted when not
// negative; a float such as 1.0 is refused. The range check must come before the cast: port 70000
// gives none instead of wrapping to 4464.
template <typename T>
std::optional<T> unsigned_field(const Json& value) {
    std::uint64_t n = 0;
    if (value.is_number_unsigned()) {
        n = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else {
        return std::nullopt;
    }
    if (n > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(n);
}

// A string is the token; null (or nothing) means no token; anything else is invalid.
bool read_token(const Json* value, std::optional<std::string>& token) {
    if (value == nullptr || value->is_null()) return true;
    if (!value->is_string()) return false;
    token = value->get<std::string>();
    return true;
}

std::optional<Door> door_from_parts(const Json& pid, const Json& port, const Json* token) {
    Door door;
    const auto p = unsigned_field<std::uint32_t>(pid);
    const auto q = unsigned_field<std::uint16_t>(port);
    if (!p || !q || !read_token(token, door.token)) return std::nullopt;
    door.pid = *p;
    door.port = *q;
    return door;
}

// A pid can be reused, so its existence alone does not prove that the server still runs. For a
// file written at 12:00:00, a process started at 12:00:02 still counts as its owner, while one
// started at 12:00:03 means that the writer has ended.
bool door_process_ended(const stdfs::path& file, const Door& door) {
    if (!detail::process_exists(door.pid)) return true;
    std::error_code ec;
    const auto written = stdfs::last_write_time(file, ec);
    const auto started = detail::process_start_time(door.pid);
    if (ec || !started) return false;  // exists but cannot be inspected: alive
    const auto written_at = std::chrono::file_clock::to_sys(written);
    return *started > written_at + kStartTimeSlack;
}

}  // namespace

std::string serialize_door(const Door& door) {
    nlohmann::ordered_json j;
    j["pid"] = door.pid;
    j["port"] = door.port;
    if (door.token) j["token"] = *door.token;
    // Invalid UTF-8 in the token would be replaced here; write_server_door
    // refuses such a token before it gets this far.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Accepts an object, or an array such as [4242, 8080] or [4242, 8080, "abc"]. Further keys in an
// object are ignored; other array lengths are refused.
std::optional<Door> parse_door(std::string_view text) {
    auto parsed = base::parse_json_strict(text);
    if (!parsed) return std::nullopt;
    const Json& j = *parsed;
    if (j.is_object()) {
        const auto pid = j.find("pid");
        const auto port = j.find("port");
        if (pid == j.end() || port == j.end()) return std::nullopt;
        const auto token = j.find("token");
        return door_from_parts(*pid, *port, token == j.end() ? nullptr : &*token);
    }
    if (j.is_array() && (j.size() == 2 || j.size() == 3)) {
        return door_from_parts(j[0], j[1], j.size() == 3 ? &j[2] : nullptr);
    }
    return std::nullopt;
}

// An empty or relative home gives none, as the doors would otherwise depend on the current folder.
std::optional<stdfs::path> doors_dir() {
    const stdfs::path home = home_data_dir();
    if (!home.is_absolute()) return std::nullopt;
    return home / "doors";
}

// The file name comes from door.pid, while remove_server_door uses the calling process's own id,
// so the two meet only when a server writes a door with its own pid. The token is checked before
// anything is created, since replaced bytes would store a token that differs from the server's.
Result<stdfs::path> write_server_door(const Door& door) {
    const auto dir = doors_dir();
    if (!dir) return fail(io_error("no home folder"));
    if (door.token && !base::is_valid_utf8(*door.token)) {
        return fail(io_error("the server's local token is not valid UTF-8 text"));
    }
    // Every failure here is a file-system failure, whatever its errno.
    if (auto made = base::ensure_private_dir(*dir); !made) return fail(io_error(made.error().message));
    const stdfs::path path = *dir / door_file_name(door.pid);
    if (auto written = base::write_file_atomic(path, serialize_door(door), base::FileMode::secret()); !written) {
        return fail(io_error(written.error().message));
    }
    return path;
}

void remove_server_door() {
    const auto dir = doors_dir();
    if (!dir) return;
    std::error_code ec;
    stdfs::remove(*dir / door_file_name(static_cast<std::uint32_t>(::getpid())), ec);
}

std::optional<Door> read_door_file(const stdfs::path& path) {
    auto text = base::read_file(path);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return parse_door(*text);
}

std::vector<std::pair<stdfs::path, Door>> list_doors() {
    std::vector<std::pair<stdfs::path, Door>> doors;
    const auto dir = doors_dir();
    if (!dir) return doors;
    std::error_code ec;
    stdfs::directory_iterator it(*dir, ec);
    if (ec) return doors;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!base::is_valid_utf8(name) || !name.starts_with("server-") || !name.ends_with(".json")) continue;
        if (auto door = read_door_file(it->path())) doors.emplace_back(it->path(), std::move(*door));
    }
    // The pid comes from the file's contents, not its name, so two files can hold the same one;
    // those keep their directory order.
    std::stable_sort(doors.begin(), doors.end(),
                     [](const auto& a, const auto& b) { return a.second.pid < b.second.pid; });
    return doors;
}

// list_doors returns a finished list, so removing files does not disturb a running directory walk.
// Files that do not parse are absent from that list and stay on disk.
void prune_dead_doors() {
    for (const auto& [path, door] : list_doors()) {
        if (door_process_ended(path, door)) {
            std::error_code ec;
            stdfs::remove(path, ec);
        }
    }
}

}  // namespace quorvane::core
