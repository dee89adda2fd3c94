#include "quorvane/core/registry/project_paths.hpp"

#include "core_log.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/core/path.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace quorvane::core {

namespace stdfs = std::filesystem;

namespace {

const char* const kLogTarget = "quorvane_core::project_paths";

bool keeps_character(UChar32 c) {
    if (c < 0x80) {
        const auto a = static_cast<char>(c);
        return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '-' || a == '.' ||
               a == '_';
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

constexpr const char* kRootRecord = "project-root";
constexpr std::uint64_t kMaxRootRecordBytes = 64 * 1024;

// The root a workspace folder belongs to: its record, else (a folder from
// before records, or one whose record a crash left empty: it names no root)
// the root its index was last opened for.
std::optional<std::string> recorded_root(const stdfs::path& folder) {
    if (auto text = base::read_file(folder / kRootRecord, kMaxRootRecordBytes); text && !text->empty())
        return std::move(*text);
    std::error_code ec;
    const stdfs::path index = folder / "index" / "quorvane.db";
    if (!stdfs::is_regular_file(index, ec)) return std::nullopt;
    base::OpenOptions options;
    options.read_only = true;
    options.wal = false;
    auto db = base::Connection::open(index, options);
    if (!db) return std::nullopt;
    auto statement = db->prepare_uncached("SELECT value FROM metadata WHERE key = 'project_root'");
    if (!statement || !statement->step().value_or(false)) return std::nullopt;
    return statement->column<std::string>(0);
}

// True when the record at `record` is there and empty: made, but cut off by
// a crash or a power cut before its root was on the disk.
bool empty_record(const stdfs::path& record) {
    std::error_code ec;
    return stdfs::is_regular_file(record, ec) && stdfs::file_size(record, ec) == 0 && !ec;
}

// Puts the synced file `temp` in place as `record` when no record is there
// (or, with `replace`, over one); 0, else the errno (EEXIST: one is there).
int place_record(const stdfs::path& temp, const stdfs::path& record, bool replace) {
    if (replace) return ::rename(temp.c_str(), record.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, record.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a new link fails as well where a name is taken.
    return ::link(temp.c_str(), record.c_str()) == 0 ? 0 : errno;
}

// Writes `root` as the owner of `folder` unless another process was first;
// the owner either way, none when the record cannot be written or read. The
// record is written whole and synced under a name of its own, then put in
// place without replacing one: no process reads a record half made, and a
// crash leaves a whole record or none. An empty one (an older version wrote
// the record in place, and a crash could cut that short) names no owner and
// is replaced.
std::optional<std::string> claim(const stdfs::path& folder, const std::string& root) {
    // The workspace folder (and WORKSPACE above it) is the user's alone.
    (void)base::ensure_private_dir(folder);
    const stdfs::path record = folder / kRootRecord;
    const auto cannot_record = [&](int error) {
        detail::core_logger(kLogTarget)
            ->warn("cannot record the project root in {}: {}", lossy_path_text(record), std::strerror(error));
        return std::nullopt;
    };
    static std::atomic<unsigned> serial{0};
    const stdfs::path temp = folder / fmt::format("{}.tmp.{}-{}", kRootRecord, ::getpid(), serial.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return cannot_record(errno);
    const bool written = ::write(fd, root.data(), root.size()) == static_cast<ssize_t>(root.size()) && ::fsync(fd) == 0;
    const int write_error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return cannot_record(write_error);
    }
    const bool replace = empty_record(record);
    const int placed = place_record(temp, record, replace);
    ::unlink(temp.c_str());  // still there unless renamed into place
    if (placed == EEXIST) return recorded_root(folder);
    if (placed != 0) return cannot_record(placed);
    // Two callers that both found an empty record: the one read back owns it.
    return replace ? recorded_root(folder) : std::optional<std::string>(root);
}

struct Resolved {
    std::string key;
    bool settled = false;  // a record says so: it will not change
};

Resolved resolve_key(const stdfs::path& workspaces, const std::string& root) {
    const std::string plain = project_id_for_root(root);
    if (plain.empty()) return {plain, true};
    const std::string suffixed = plain + "-" + base::sha256_hex(root).substr(0, 8);
    if (recorded_root(workspaces / suffixed) == root) return {suffixed, true};
    std::error_code ec;
    // Nothing is kept under the id yet: it is this root's for now, and the
    // root that first stores something there owns it.
    if (!stdfs::is_directory(workspaces / plain, ec)) return {plain, false};
    auto owner = recorded_root(workspaces / plain);
    // A folder from before records gets one, for the root its index names.
    owner = claim(workspaces / plain, owner ? *owner : root);
    if (!owner || *owner == root) return {plain, owner.has_value()};
    if (claim(workspaces / suffixed, root) == root) {
        detail::core_logger(kLogTarget)
            ->info("project {} shares the key {} with {}; its data is kept under {}", root, plain, *owner, suffixed);
    }
    return {suffixed, true};
}

}  // namespace

std::string project_key_for_root(const stdfs::path& root) {
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(root, ec);
    if (ec) canonical = root.lexically_normal();
    const std::string root_text = lossy_path_text(canonical);
    auto home = core_home_dir();
    if (!home) return project_id_for_root(canonical);
    // Kept once a record settles it: records are only ever added.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::string> settled;
    std::lock_guard lock(mutex);
    const std::pair<std::string, std::string> entry{lossy_path_text(*home), root_text};
    if (auto known = settled.find(entry); known != settled.end()) return known->second;
    Resolved resolved = resolve_key(*home / "WORKSPACE", root_text);
    if (resolved.settled) settled.emplace(entry, resolved.key);
    return resolved.key;
}

Result<stdfs::path> core_home_dir() {
    auto home = home_dir();
    if (!home) return fail(other_error("Cannot determine home directory"));
    return *home / ".quorvane";
}

std::string project_id_for_root(const stdfs::path& root) {
    const std::string text = lossy_path_text(root);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string id;
    id.reserve(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        const bool keep = c >= 0 && c != '/' && c != '\\' && c != ':' && keeps_character(c);
        if (keep) {
            id.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else if (id.empty() || id.back() != '-') {
            id += '-';
        }
        // A kept '-' after a replaced one also collapses.
        if (id.size() >= 2 && id.back() == '-' && id[id.size() - 2] == '-') id.pop_back();
    }
    const auto first = id.find_first_not_of('-');
    if (first == std::string::npos) return std::string();
    const auto last = id.find_last_not_of('-');
    return id.substr(first, last - first + 1);
}

Result<stdfs::path> project_workspace_dir(const stdfs::path& root) {
    auto home = QV_TRY(core_home_dir());
    return home / "WORKSPACE" / project_key_for_root(root);
}

Result<stdfs::path> index_db_path(const stdfs::path& root) {
    auto workspace = QV_TRY(project_workspace_dir(root));
    return workspace / "index" / "quorvane.db";
}

Result<stdfs::path> search_index_dir(const stdfs::path& root) {
    auto workspace = QV_TRY(project_workspace_dir(root));
    return workspace / "index" / "fulltext";
}

Result<stdfs::path> global_state_db_path() {
    auto user = QV_TRY(core_home_dir()) / "USER";
    if (auto made = base::ensure_private_dir(user); !made) return fail(io_error(made.error().message));
    return user / "global_state.db";
}

Status migrate_legacy_index(const stdfs::path& root) {
    const stdfs::path legacy = root / ".quorvane";
    std::error_code ec;
    const auto legacy_status = stdfs::status(legacy, ec);
    if (ec || !stdfs::exists(legacy_status)) return {};

    const stdfs::path workspace = QV_TRY(project_workspace_dir(root));
    const stdfs::path target = workspace / "index";
    auto log = detail::core_logger(kLogTarget);
    if (stdfs::exists(target, ec)) {
        log->warn("Legacy index dir at {} but global index already exists at {} — leaving legacy in place",
                  lossy_path_text(legacy), lossy_path_text(target));
        return {};
    }

    if (auto made = base::ensure_private_dir(workspace); !made) return fail(io_error(made.error().message));

    stdfs::rename(legacy, target, ec);
    if (ec) {
        log->warn(
            "Could not migrate legacy index {} → {} ({}). Leaving legacy in place; a fresh index will be "
            "built at the new location.",
            lossy_path_text(legacy), lossy_path_text(target), ec.message());
        return {};
    }
    log->info("Migrated legacy index {} → {}", lossy_path_text(legacy), lossy_path_text(target));
    return {};
}

}  // namespace quorvane::core
