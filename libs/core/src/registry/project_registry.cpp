/*
 * Keeps the list of projects in one JSON file, where a change loads the whole list, edits it in
 * memory and writes it all back. The lock is held from the load to the save, so two threads cannot
 * lose each other's changes; the helpers ending in _unlocked rely on their caller holding it.
 * Loading also reads a few facts from each project's folder, and moves a registry that cannot be
 * read out of the way before the list starts empty. Projects are found by the exact text of their
 * path, which add_project stores in canonical form.
 */
#include "quorvane/core/registry/project_registry.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core_log.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/git_remote.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/registry/project_paths.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;

auto log() { return detail::core_logger("quorvane_core::services::project"); }

// Every operation of this process reads, changes and writes under this lock.
std::mutex& registry_mutex() {
    // The mutex is not recursive: code that holds it must use load_unlocked and save_unlocked, as
    // load_project_registry and save_project_registry lock it again.
    static std::mutex mutex;
    return mutex;
}

// The position of a name is the index read_member switches on and the place of its value in an
// entry written as an array, so the order here and the cases there must change together.
constexpr const char* kEntryMembers[] = {"path",           "label",   "active", "added_at",
                                         "last_opened_at", "indexed", "plugin", "house"};
// Names before this index must be present; plugin and house may be missing and then keep the
// defaults of ProjectEntry.
constexpr std::size_t kRequiredMembers = 6;

// Words for error messages. The default covers signed, unsigned and floating-point numbers, which
// are separate value types in the library.
const char* json_type_word(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean";
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "number";
    }
}

// Stores one value in the member at `index`, or answers the text of the problem and leaves the
// entry as it was. The type is checked first, so the get calls below do not throw on a wrong one.
std::optional<std::string> read_member(const nlohmann::json& value, std::size_t index, ProjectEntry& entry) {
    // Index 2 (active) and 5 to 7 (indexed, plugin, house) are booleans, the rest strings. A 1 for
    // active gives "invalid type: number, expected a boolean for `active`".
    const bool wants_bool = index == 2 || index >= 5;
    if (wants_bool ? !value.is_boolean() : !value.is_string()) {
        return std::string("invalid type: ") + json_type_word(value) + ", expected " +
               (wants_bool ? "a boolean" : "a string") + " for `" + kEntryMembers[index] + "`";
    }
    switch (index) {
        case 0: entry.path = value.get<std::string>(); break;
        case 1: entry.label = value.get<std::string>(); break;
        case 2: entry.active = value.get<bool>(); break;
        case 3: entry.added_at = value.get<std::string>(); break;
        case 4: entry.last_opened_at = value.get<std::string>(); break;
        case 5: entry.indexed = value.get<bool>(); break;
        case 6: entry.plugin = value.get<bool>(); break;
        // Index 7; callers keep the index below the size of kEntryMembers.
        default: entry.house = value.get<bool>(); break;
    }
    return std::nullopt;
}

bool is_plain_file(const stdfs::path& path) {
    std::error_code ec;
    // With an error code instead of an exception, a file that is missing or cannot be examined
    // simply counts as not there.
    return stdfs::is_regular_file(path, ec) && !ec;
}

// The two members read from the folder itself.
void fill_computed(ProjectEntry& entry) {
    const stdfs::path folder(entry.path);
    // to_json writes both members out, but read_project_entry does not look for them, so a loaded
    // entry shows the folder as it is now and not as it was at the last save.
    entry.versioned = is_plain_file(folder / ".quorvane-version.json");
    entry.git_remote = read_git_remote(folder);
}

// Replaces the extension and the suffix in one go: projects.json with ".damaged" becomes
// projects.json.damaged.
stdfs::path with_suffix(const stdfs::path& registry, std::string_view suffix) {
    stdfs::path out = registry;
    out.replace_extension(std::string("json") + std::string(suffix));
    return out;
}

// Sets an unreadable registry aside; continues with an empty list when that
// worked, else fails so the caller never writes over it.
Result<std::vector<ProjectEntry>> set_aside(const stdfs::path& registry, const Error& problem) {
    // A copy set aside before (an earlier bad edit) is kept beside it, numbered.
    const stdfs::path damaged = with_suffix(registry, ".damaged");
    auto moved = base::move_aside_keeping_earlier(registry, damaged);
    if (moved) {
        log()->error(
            "the project registry could not be read ({}); it was kept as projects.json.damaged and the project "
            "list starts empty",
            problem.message);
        return std::vector<ProjectEntry>{};
    }
    log()->error("the project registry could not be read ({}) and could not be set aside ({})", problem.message,
                 moved.error().message);
    // The caller gets the reason the registry could not be read; the failed move is only logged.
    return std::unexpected(problem);
}

Result<std::vector<ProjectEntry>> load_unlocked(const stdfs::path& registry) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link whose target is gone counts as present and
    // goes on to the read, instead of passing for a registry not made yet.
    const auto status = stdfs::symlink_status(registry, ec);
    if (ec || !stdfs::exists(status)) {
        if (!ec || ec == std::errc::no_such_file_or_directory) return std::vector<ProjectEntry>{};
        // Existence is unknown (no access to the folder, ...): an empty list
        // here would let the next save replace a registry that may be there.
        return fail(io_error(registry.string() + ": " + ec.message()));
    }
    auto text = base::read_file(registry);
    if (!text) return set_aside(registry, io_error(text.error().message));
    if (!base::is_valid_utf8(*text)) {
        return set_aside(registry, serialization_error("stream did not contain valid UTF-8"));
    }
    auto entries = parse_project_registry_text(*text);
    if (!entries) return set_aside(registry, serialization_error(entries.error().message));
    // Looks into the folder of each project, so the cost of a load grows with the list, and the
    // lock is held meanwhile.
    for (auto& entry : *entries) fill_computed(entry);
    return std::move(*entries);
}

Status save_unlocked(const stdfs::path& registry, const std::vector<ProjectEntry>& entries) {
    auto written = base::write_file_atomic(registry, project_registry_text(entries), base::FileMode::secret());
    if (!written) return fail(io_error(written.error().message));
    return {};
}

Error not_in_registry(std::string_view project) {
    return not_found_error("Project not in registry: " + std::string(project));
}

// Answers a pointer into the vector, good only until entries are added or removed, or null when no
// path matches byte for byte.
ProjectEntry* find_entry(std::vector<ProjectEntry>& entries, std::string_view project) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const ProjectEntry& e) { return e.path == project; });
    return it == entries.end() ? nullptr : &*it;
}

// Load, change one entry found by path, save, answer it.
template <typename Change>
Result<ProjectEntry> change_entry(const stdfs::path& registry, std::string_view project, Change change) {
    std::lock_guard lock(registry_mutex());
    auto entries = QV_TRY(load_unlocked(registry));
    ProjectEntry* entry = find_entry(entries, project);
    if (!entry) return std::unexpected(not_in_registry(project));
    change(*entry);
    ProjectEntry copy = *entry;
    // A failed save returns its error here, and the change is dropped with the local list.
    QV_TRY(save_unlocked(registry, entries));
    return copy;
}

std::string now_timestamp() { return registry_timestamp(std::chrono::system_clock::now()); }

}  // namespace

// This one form serves the registry file as well as other callers, so a renamed member must also
// be renamed in kEntryMembers or saved registries no longer load.
nlohmann::ordered_json ProjectEntry::to_json() const {
    nlohmann::ordered_json out;
    out["path"] = path;
    out["label"] = label;
    out["active"] = active;
    out["added_at"] = added_at;
    out["last_opened_at"] = last_opened_at;
    out["indexed"] = indexed;
    out["plugin"] = plugin;
    out["house"] = house;
    out["versioned"] = versioned;
    out["git_remote"] = git_remote ? nlohmann::ordered_json(*git_remote) : nlohmann::ordered_json(nullptr);
    return out;
}

// Takes an entry in two forms: an array of 6 to 8 values in the order of kEntryMembers, or an
// object with those names. An array of 6 leaves plugin and house at their defaults.
Result<ProjectEntry> read_project_entry(const nlohmann::json& element) {
    ProjectEntry entry;
    if (element.is_array()) {
        if (element.size() < kRequiredMembers) {
            return fail(Error::Kind::Parse, "invalid length " + std::to_string(element.size()) +
                                                ", expected struct ProjectEntry with at least 6 elements");
        }
        // The upper bound also keeps the index within kEntryMembers and the cases of read_member.
        if (element.size() > std::size(kEntryMembers)) {
            return fail(Error::Kind::Parse, "invalid length " + std::to_string(element.size()) +
                                                ", expected struct ProjectEntry with at most 8 elements");
        }
        for (std::size_t i = 0; i < element.size(); ++i) {
            if (auto problem = read_member(element[i], i, entry)) return fail(Error::Kind::Parse, std::move(*problem));
        }
        return entry;
    }
    if (!element.is_object()) {
        return fail(Error::Kind::Parse,
                    std::string("invalid type: ") + json_type_word(element) + ", expected struct ProjectEntry");
    }
    // Walks the known names rather than the members given, so unknown members of an object are
    // ignored.
    for (std::size_t i = 0; i < std::size(kEntryMembers); ++i) {
        auto member = element.find(kEntryMembers[i]);
        if (member == element.end()) {
            if (i < kRequiredMembers)
                return fail(Error::Kind::Parse, std::string("missing field `") + kEntryMembers[i] + "`");
            continue;
        }
        if (auto problem = read_member(*member, i, entry)) return fail(Error::Kind::Parse, std::move(*problem));
    }
    return entry;
}

// Works on the text alone: versioned and git_remote stay unset until load_unlocked fills them in.
Result<std::vector<ProjectEntry>> parse_project_registry_text(std::string_view text) {
    auto registry = QV_TRY(parse_project_registry<ProjectEntry>(text, read_project_entry));
    return std::move(registry.projects);
}

std::string project_registry_text(const std::vector<ProjectEntry>& entries) {
    nlohmann::ordered_json projects = nlohmann::ordered_json::array();
    for (const auto& entry : entries) projects.push_back(entry.to_json());
    nlohmann::ordered_json top;
    top["projects"] = std::move(projects);
    // Invalid UTF-8 in a path or label is replaced when written; the default handler would throw
    // and the save would not happen.
    return top.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string registry_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    // floor rounds towards the past, so the rest is not negative even before 1970: 1.5 seconds
    // before the epoch becomes -2 seconds plus 500 ms, written 1969-12-31T23:59:58.500+00:00.
    auto secs = floor<seconds>(since);
    auto nanos = duration_cast<nanoseconds>(since - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    // Converts to UTC into our own tm; plain gmtime would use a buffer shared between threads.
    gmtime_r(&t, &tm);
    char head[64];
    std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = head;
    if (nanos != 0) {
        char fraction[32];
        // Uses the fewest of 3, 6 or 9 digits that lose nothing: 250000000 ns gives .250,
        // 250001000 gives .250001 and 1500 gives .000001500. A whole second gets no fraction.
        if (nanos % 1'000'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
        }
        out += fraction;
    }
    // The fixed offset keeps text order equal to time order for four-digit years, even with
    // fractions of different length, since '+' sorts before '.' and before the digits.
    // list_projects relies on this.
    return out + "+00:00";
}

// Makes sure the folder exists, but not the file: load_unlocked takes a missing one as an empty
// list.
Result<stdfs::path> project_registry_path() {
    auto dir = QV_TRY(core_home_dir());
    if (auto made = base::ensure_private_dir(dir); !made) return fail(io_error(made.error().message));
    return dir / "projects.json";
}

Result<std::vector<ProjectEntry>> load_project_registry(const stdfs::path& registry) {
    std::lock_guard lock(registry_mutex());
    return load_unlocked(registry);
}

// Replaces the whole list. A caller that loads, edits and then saves through the public functions
// gives up the lock in between and can overwrite another thread's change; the functions below hold
// it throughout.
Status save_project_registry(const stdfs::path& registry, const std::vector<ProjectEntry>& entries) {
    std::lock_guard lock(registry_mutex());
    return save_unlocked(registry, entries);
}

Result<std::vector<ProjectEntry>> list_projects(const stdfs::path& registry) {
    auto entries = QV_TRY(load_project_registry(registry));
    // Latest opened first, compared as text. The stable sort leaves equal times in file order, and
    // the file itself is not reordered.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProjectEntry& a, const ProjectEntry& b) { return a.last_opened_at > b.last_opened_at; });
    return entries;
}

Result<ProjectEntry> add_project(const stdfs::path& registry, const stdfs::path& folder,
                                 const std::optional<std::string>& label) {
    std::error_code ec;
    // Resolves links and dots so that two spellings of one folder give the same key. The folder
    // must exist, else this fails before the registry is touched.
    const stdfs::path canonical = stdfs::canonical(folder, ec);
    if (ec) return fail(other_error("Cannot resolve path: " + ec.message()));
    const std::string key = lossy_path_text(canonical);

    std::lock_guard lock(registry_mutex());
    auto entries = QV_TRY(load_unlocked(registry));
    // Adding a known folder answers its entry as it stands: the new label is ignored, the opening
    // time is kept and nothing is written.
    if (const ProjectEntry* existing = find_entry(entries, key)) return *existing;

    ProjectEntry entry;
    entry.path = key;
    // A label that is absent or only whitespace falls back to the folder name, /srv/app giving
    // "app", and for the root folder, which has no name, to the whole path.
    const std::string_view trimmed = label ? base::trim_unicode_whitespace(*label) : std::string_view{};
    if (!trimmed.empty()) {
        entry.label = std::string(trimmed);
    } else if (canonical.has_filename()) {
        entry.label = lossy_path_text(canonical.filename());
    } else {
        entry.label = key;
    }
    entry.added_at = now_timestamp();
    entry.last_opened_at = entry.added_at;
    // A new entry has not been through a load, so its computed members are filled in here.
    fill_computed(entry);
    entries.push_back(entry);
    QV_TRY(save_unlocked(registry, entries));
    return entry;
}

// Makes one project the active one, stamps it as opened and answers it with the path of its index
// database.
Result<ActivatedProject> registry_set_active(const stdfs::path& registry, std::string_view project) {
    ProjectEntry chosen;
    {
        std::lock_guard lock(registry_mutex());
        auto entries = QV_TRY(load_unlocked(registry));
        const std::string stamp = now_timestamp();
        bool matched = false;
        for (auto& entry : entries) {
            if (entry.path == project) {
                entry.active = true;
                entry.last_opened_at = stamp;
                // Should a path be listed twice, both entries are marked and the first is
                // answered.
                if (!matched) chosen = entry;
                matched = true;
            } else {
                entry.active = false;
            }
        }
        // Leaves before the save, so an unknown path does not clear the active project in the
        // file.
        if (!matched) return std::unexpected(not_in_registry(project));
        QV_TRY(save_unlocked(registry, entries));
    }
    // Runs after the lock is released, as finding the path may itself read and write files. The
    // choice is already saved by then: an error from here leaves the project active.
    auto db = QV_TRY(index_db_path(stdfs::path(chosen.path)));
    return ActivatedProject{std::move(chosen), std::move(db)};
}

Status registry_clear_active(const stdfs::path& registry) {
    std::lock_guard lock(registry_mutex());
    auto entries = QV_TRY(load_unlocked(registry));
    bool any = false;
    for (auto& entry : entries) {
        // Must be read before the flag is cleared on the next line; it decides whether there is
        // anything to save.
        any = any || entry.active;
        entry.active = false;
    }
    if (!any) return {};
    return save_unlocked(registry, entries);
}

// No active project is a success with an empty optional; an error means the registry could not be
// loaded. If several are marked, the first in the file counts.
Result<std::optional<ProjectEntry>> registry_active_project(const stdfs::path& registry) {
    auto entries = QV_TRY(load_project_registry(registry));
    for (auto& entry : entries) {
        if (entry.active) return std::optional<ProjectEntry>(std::move(entry));
    }
    return std::optional<ProjectEntry>{};
}

// An unknown path is an error, and the registry is written even when the flag already had this
// value.
Result<ProjectEntry> set_project_plugin(const stdfs::path& registry, std::string_view project, bool flag) {
    return change_entry(registry, project, [&](ProjectEntry& e) { e.plugin = flag; });
}

Result<ProjectEntry> set_project_house(const stdfs::path& registry, std::string_view project, bool flag) {
    return change_entry(registry, project, [&](ProjectEntry& e) { e.house = flag; });
}

Result<ProjectEntry> rename_project(const stdfs::path& registry, std::string_view project, std::string_view label) {
    // Trimmed and checked before change_entry, so a blank name is refused without reading the
    // registry.
    const std::string trimmed(base::trim_unicode_whitespace(label));
    if (trimmed.empty()) return fail(other_error("Project name cannot be empty"));
    return change_entry(registry, project, [&](ProjectEntry& e) { e.label = trimmed; });
}

Status mark_project_indexed(const stdfs::path& registry, std::string_view project) {
    std::lock_guard lock(registry_mutex());
    auto entries = QV_TRY(load_unlocked(registry));
    ProjectEntry* entry = find_entry(entries, project);
    // Unlike change_entry, a project not in the registry is no error here: there is nothing to
    // mark.
    if (!entry) return {};
    entry->indexed = true;
    return save_unlocked(registry, entries);
}

Status clear_project_indexed(const stdfs::path& registry, std::string_view project) {
    std::lock_guard lock(registry_mutex());
    auto entries = QV_TRY(load_unlocked(registry));
    ProjectEntry* entry = find_entry(entries, project);
    // Also skips the write when the flag is already clear.
    if (!entry || !entry->indexed) return {};
    entry->indexed = false;
    return save_unlocked(registry, entries);
}

Result<bool> is_house_project(const stdfs::path& registry, const stdfs::path& folder) {
    std::error_code ec;
    stdfs::path resolved = stdfs::canonical(folder, ec);
    // A folder that cannot be resolved, such as a deleted one, is looked up by the path as given.
    if (ec) resolved = folder;
    const std::string key = lossy_path_text(resolved);
    auto entries = QV_TRY(load_project_registry(registry));
    return std::any_of(entries.begin(), entries.end(), [&](const ProjectEntry& e) { return e.house && e.path == key; });
}

Status remove_project(const stdfs::path& registry, std::string_view project) {
    std::lock_guard lock(registry_mutex());
    auto entries = QV_TRY(load_unlocked(registry));
    // Drops each entry with this path from the list only; the project's folder and its index are
    // not touched here.
    const auto removed = std::erase_if(entries, [&](const ProjectEntry& e) { return e.path == project; });
    if (removed == 0) return std::unexpected(not_in_registry(project));
    return save_unlocked(registry, entries);
}

}  // namespace quorvane::core
