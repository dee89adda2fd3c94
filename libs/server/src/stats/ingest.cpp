/*
 * Turns JSONL chat transcripts into usage figures per session and stores them in the analytics
 * database. stats_ingest_transcripts walks the project folders under the live and archived roots,
 * compares each file's size and modification time with ingest_state, and passes new or changed
 * files through parse_transcript_usage and then write_session. A changed file is parsed again from
 * its start, so the rows of its session are replaced and not added to. After the walk, state rows
 * whose file has gone are removed, unless a listing failure was noted. The tables must already
 * exist, which open_analytics_db sees to.
 */
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/claude_import/transcript.hpp"
#include "quorvane/server/stats/db.hpp"
#include "quorvane/server/stats/local_time.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

constexpr const char* kLogTarget = "quorvane_server::stats";
// The tables that delete_session_rows clears by session_id. A new table of that kind must be
// listed here, or its old rows would survive a new ingest and collide with the inserted ones on
// the primary key. ingest_state is left out because it is keyed by file path and has its own
// update and delete.
constexpr std::array<std::string_view, 6> kSessionTables{"sessions",          "session_tools", "session_models",
                                                         "session_languages", "session_days",  "session_hours"};

// Follows object keys downwards and gives nullptr as soon as a key is missing or a node is not an
// object, so callers can probe entries of unknown shape without exceptions. Arrays are not
// indexed. The result points into the given value and is valid only while that value lives.
const json* at_pointer(const json& value, std::initializer_list<const char*> path) {
    const json* node = &value;
    for (const char* key : path) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

// A missing count, or one stored as a string or a fraction, adds 0 to a total instead of throwing.
std::int64_t as_int64(const json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
    }
    return 0;
}

// The first non-empty string in the file wins; later entries can't change the field. An empty
// string doesn't claim it, so the search goes on with the next entry.
void take_first(std::string& field, const json& entry, const char* key) {
    if (!field.empty()) return;
    const json* v = at_pointer(entry, {key});
    if (v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty()) field = v->get<std::string>();
}

// Takes the last path component, with both slash styles as separators because a transcript may
// come from another system. "/home/me/app/" loses its trailing slash and gives "app",
// "C:\work\app" gives "app" too, and "/" is stripped to nothing and gives "unknown".
std::string project_of(std::string_view cwd) {
    while (!cwd.empty() && (cwd.back() == '/' || cwd.back() == '\\')) cwd.remove_suffix(1);
    const auto cut = cwd.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? cwd : cwd.substr(cut + 1);
    return last.empty() ? "unknown" : std::string(last);
}

// Widened to 64 bits before the multiplication. 2 s and 5 ns give 2000000005; times before 1970
// become 0.
std::int64_t mtime_ns_of(const struct stat& st) {
    return std::max<std::int64_t>(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, 0);
}

// Lists the directories (links followed) or the *.jsonl files of a folder.
// A folder that is not there lists nothing; any other failure clears `complete`.
std::vector<stdfs::path> entries_of(const stdfs::path& folder, bool directories, bool& complete) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) {
        // A missing folder is normal, for instance when nothing has been archived yet. Other
        // errors, such as denied access, leave it open which files exist, and the caller must then
        // not treat unseen ones as deleted.
        if (ec != std::errc::no_such_file_or_directory) complete = false;
        return out;
    }
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            complete = false;
            break;
        }
        std::error_code kind_error;
        if (directories) {
            if (stdfs::is_directory(it->path(), kind_error)) out.push_back(it->path());
        } else if (it->path().extension() == ".jsonl") {
            out.push_back(it->path());
        }
        // An entry whose type can't be determined is left out of the list, so the list no longer
        // proves that something is absent.
        if (kind_error) complete = false;
    }
    return out;
}

Status delete_session_rows(base::Connection& conn, const std::string& session_id) {
    for (std::string_view table : kSessionTables) {
        // SQL can't bind a table name, so it is joined into the text; the names come only from the
        // constant list above.
        auto st = QV_TRY(conn.prepare("DELETE FROM " + std::string(table) + " WHERE session_id = ?1"));
        QV_TRY(st.bind(1, session_id));
        QV_TRY(st.run());
    }
    return ok();
}

// Replaces everything stored for one session and records the file's size and time in the same
// transaction. Were the state committed separately, a failure in between could mark a file as done
// while its figures were missing. When two files share a session id, the one written later
// supplies the figures, and each file keeps its own state row.
Status write_session(base::Connection& conn, const UsageSessionStats& s, const std::string& file_path,
                     std::int64_t mtime_ns, std::int64_t size) {
    auto tx = QV_TRY(base::Transaction::begin(conn, base::TransactionKind::Deferred));
    QV_TRY(delete_session_rows(conn, s.session_id));
    {
        // No column names are given, so the bound values must follow the order of the sessions
        // table in the schema exactly.
        auto st = QV_TRY(conn.prepare(
            "INSERT INTO sessions VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
            "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27)"));
        QV_TRY(st.bind_all(s.session_id, s.project, s.cwd, s.git_branch, s.title, s.slug, s.entrypoint, s.version,
                           s.first_ts, s.last_ts, s.active_seconds, s.user_prompts, s.user_chars, s.images,
                           s.assistant_msgs, s.thinking_blocks, s.text_blocks, s.tool_calls, s.lines_added,
                           s.lines_removed, s.files_touched, s.in_tokens, s.out_tokens, s.cache_read_tokens,
                           s.cache_create_tokens, s.web_searches, s.api_errors));
        QV_TRY(st.run());
    }
    auto tools = QV_TRY(conn.prepare("INSERT INTO session_tools (session_id, tool_name, count) VALUES (?1, ?2, ?3)"));
    for (const auto& [name, count] : s.tools) {
        // SQLite accepts new bindings only after a statement that has run is reset. The loops
        // below follow the same pattern.
        tools.reset();
        QV_TRY(tools.bind_all(s.session_id, name, count));
        QV_TRY(tools.run());
    }
    auto models = QV_TRY(conn.prepare("INSERT INTO session_models (session_id, model, count) VALUES (?1, ?2, ?3)"));
    for (const auto& [name, count] : s.models) {
        models.reset();
        QV_TRY(models.bind_all(s.session_id, name, count));
        QV_TRY(models.run());
    }
    auto languages = QV_TRY(conn.prepare(
        "INSERT INTO session_languages (session_id, language, lines_added, lines_removed) VALUES (?1, ?2, ?3, ?4)"));
    for (const auto& [name, lines] : s.languages) {
        languages.reset();
        QV_TRY(languages.bind_all(s.session_id, name, lines.first, lines.second));
        QV_TRY(languages.run());
    }
    auto days = QV_TRY(conn.prepare(
        "INSERT INTO session_days (session_id, day, day_first_ts, day_last_ts, msgs, lines_added, lines_removed) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    for (const auto& [day, d] : s.days) {
        days.reset();
        QV_TRY(days.bind_all(s.session_id, day, d.day_first_ts, d.day_last_ts, d.msgs, d.lines_added, d.lines_removed));
        QV_TRY(days.run());
    }
    auto hours =
        QV_TRY(conn.prepare("INSERT INTO session_hours (session_id, dow, hour, count) VALUES (?1, ?2, ?3, ?4)"));
    for (const auto& [cell, count] : s.hours) {
        hours.reset();
        QV_TRY(hours.bind_all(s.session_id, cell.first, cell.second, count));
        QV_TRY(hours.run());
    }
    {
        // A file seen before has its state row updated in place, since file_path is the primary
        // key.
        auto st = QV_TRY(conn.prepare(
            "INSERT INTO ingest_state (file_path, session_id, mtime_ns, size, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(file_path) DO UPDATE SET session_id = excluded.session_id, mtime_ns = excluded.mtime_ns, "
            "size = excluded.size, updated_at = excluded.updated_at"));
        const auto now = std::chrono::system_clock::now();
        QV_TRY(st.bind_all(file_path, s.session_id, mtime_ns, size, base::format_rfc3339_exact(now, "+00:00")));
        QV_TRY(st.run());
    }
    return tx.commit();
}

}  // namespace

// Maps a path to a language label by its extension, ignoring case: "src/Main.RS" gives "Rust". An
// unlisted extension becomes its own label in lower case, so "a.zig" gives "zig".
std::string usage_language_for_path(std::string_view path) {
    const stdfs::path file = stdfs::path(std::string(path)).filename();
    std::string ext = file.extension().string();
    // "Makefile" and ".bashrc" have no extension in std::filesystem terms, and "name." has only
    // the dot, hence the size check. Invalid UTF-8 is turned away because the label is stored as
    // text.
    if (ext.size() <= 1 || !base::is_valid_utf8(ext)) return "other";
    ext.erase(0, 1);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::map<std::string, std::string, std::less<>> kLanguages = {{"rs", "Rust"},
                                                                               {"ts", "TypeScript"},
                                                                               {"tsx", "TypeScript"},
                                                                               {"mts", "TypeScript"},
                                                                               {"cts", "TypeScript"},
                                                                               {"js", "JavaScript"},
                                                                               {"jsx", "JavaScript"},
                                                                               {"mjs", "JavaScript"},
                                                                               {"cjs", "JavaScript"},
                                                                               {"py", "Python"},
                                                                               {"go", "Go"},
                                                                               {"c", "C"},
                                                                               {"h", "C"},
                                                                               {"cc", "C++"},
                                                                               {"hh", "C++"},
                                                                               {"cpp", "C++"},
                                                                               {"cxx", "C++"},
                                                                               {"c++", "C++"},
                                                                               {"hpp", "C++"},
                                                                               {"hxx", "C++"},
                                                                               {"h++", "C++"},
                                                                               {"ipp", "C++"},
                                                                               {"tpp", "C++"},
                                                                               {"inl", "C++"},
                                                                               {"cs", "C#"},
                                                                               {"md", "Markdown"},
                                                                               {"mdx", "Markdown"},
                                                                               {"json", "JSON"},
                                                                               {"css", "CSS"},
                                                                               {"scss", "CSS"},
                                                                               {"sass", "CSS"},
                                                                               {"less", "CSS"},
                                                                               {"html", "HTML"},
                                                                               {"htm", "HTML"},
                                                                               {"toml", "TOML"},
                                                                               {"yaml", "YAML"},
                                                                               {"yml", "YAML"},
                                                                               {"sh", "Shell"},
                                                                               {"bash", "Shell"},
                                                                               {"zsh", "Shell"},
                                                                               {"sql", "SQL"}};
    auto found = kLanguages.find(ext);
    return found != kLanguages.end() ? found->second : ext;
}

// Reads the file once, line by line, and sums up in memory without touching the database. Only a
// file that can't be opened is an error; a line that can't be used is skipped. The session id
// comes from the caller and is not checked against the content.
Result<UsageSessionStats> parse_transcript_usage(const stdfs::path& file, const std::string& session_id) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(Error::Kind::Io, std::strerror(errno));
    UsageSessionStats s;
    s.session_id = session_id;
    // Ids of the assistant messages met so far in this file.
    std::unordered_set<std::string> seen;
    std::string line;
    while (std::getline(in, line)) {
        if (!base::is_valid_utf8(line)) continue;
        const std::string_view text = base::trim_unicode_whitespace(line);
        if (text.empty()) continue;
        auto parsed = base::parse_json(text);
        // This also passes over a last line that is only half written. Once the line is completed
        // the file size differs, and the next ingest reads the whole file again.
        if (!parsed || !parsed->is_object()) continue;
        const json& entry = *parsed;
        take_first(s.cwd, entry, "cwd");
        take_first(s.git_branch, entry, "gitBranch");
        take_first(s.slug, entry, "slug");
        take_first(s.entrypoint, entry, "entrypoint");
        take_first(s.version, entry, "version");
        const json* type = at_pointer(entry, {"type"});
        const std::string kind = type && type->is_string() ? type->get<std::string>() : "";
        bool fresh = true;
        if (kind == "ai-title") {
            const json* title = at_pointer(entry, {"aiTitle"});
            // Unlike the fields above, the last title wins, so a later retitling replaces an
            // earlier one.
            if (title && title->is_string() && !title->get_ref<const std::string&>().empty())
                s.title = title->get<std::string>();
        } else if (kind == "assistant") {
            const json* id = at_pointer(entry, {"message", "id"});
            // One message can be spread over several entries with the same id, and only the first
            // of them is fresh. Three entries that each report 100 input tokens for one id thus
            // add 100, not 300. An entry without a string id stays fresh and is counted each time.
            if (id && id->is_string()) fresh = seen.insert(id->get<std::string>()).second;
        }
        std::optional<std::string> day;
        if (const json* stamp = at_pointer(entry, {"timestamp"}); stamp && stamp->is_string()) {
            if (auto ms = base::parse_rfc3339_millis(stamp->get_ref<const std::string&>())) {
                // Rounds down to whole seconds for negative values too, where plain division would
                // round towards zero: -1 ms becomes (-1 - 999) / 1000 = -1, and 1999 ms becomes 1.
                const std::int64_t ts = (*ms >= 0 ? *ms : *ms - 999) / 1000;
                const LocalClock local = local_clock_of(std::chrono::sys_seconds{std::chrono::seconds(ts)});
                day = local.day;
                // 0 stands for "not set yet", so the first timestamp is taken whatever it is.
                // Entries need not be in time order.
                if (s.first_ts == 0 || s.first_ts > ts) s.first_ts = ts;
                if (s.last_ts < ts) s.last_ts = ts;
                // An entry of whatever type with a readable timestamp opens its local day and
                // widens that day's range, but only fresh assistant messages raise the message
                // count and the weekday and hour cell.
                UsageDayStats& d = s.days[local.day];
                if (d.day_first_ts == 0 || d.day_first_ts > ts) d.day_first_ts = ts;
                if (d.day_last_ts < ts) d.day_last_ts = ts;
                if (kind == "assistant" && fresh) {
                    ++d.msgs;
                    ++s.hours[{local.dow, local.hour}];
                }
            }
        }
        if (kind == "assistant") {
            const json* error = at_pointer(entry, {"isApiErrorMessage"});
            if (fresh && error && error->is_boolean() && error->get<bool>()) ++s.api_errors;
            const json* model = at_pointer(entry, {"message", "model"});
            // Entries without a real model name add neither messages nor tokens. They were still
            // counted per day and hour above, so the daily message counts can add up to more than
            // assistant_msgs.
            if (fresh && model && model->is_string() && !model->get_ref<const std::string&>().empty() &&
                *model != "<synthetic>") {
                ++s.assistant_msgs;
                ++s.models[model->get<std::string>()];
                if (const json* usage = at_pointer(entry, {"message", "usage"})) {
                    s.in_tokens += as_int64(at_pointer(*usage, {"input_tokens"}));
                    s.out_tokens += as_int64(at_pointer(*usage, {"output_tokens"}));
                    s.cache_read_tokens += as_int64(at_pointer(*usage, {"cache_read_input_tokens"}));
                    s.cache_create_tokens += as_int64(at_pointer(*usage, {"cache_creation_input_tokens"}));
                    s.web_searches += as_int64(at_pointer(*usage, {"server_tool_use", "web_search_requests"}));
                }
            }
            if (const json* content = at_pointer(entry, {"message", "content"}); content && content->is_array()) {
                // Blocks are counted even when the entry isn't fresh, because entries that share
                // an id can each carry different blocks of the message. at_pointer returns nullptr
                // for a block that is not an object, which skips it.
                for (const auto& block : *content) {
                    const json* bt = at_pointer(block, {"type"});
                    if (bt == nullptr) continue;
                    if (*bt == "text") {
                        ++s.text_blocks;
                    } else if (*bt == "thinking") {
                        ++s.thinking_blocks;
                    } else if (*bt == "tool_use") {
                        ++s.tool_calls;
                        const json* name = at_pointer(block, {"name"});
                        // A call without a usable name is kept under "?", so the counts per tool
                        // still add up to tool_calls.
                        ++s.tools[name && name->is_string() ? name->get<std::string>() : "?"];
                    }
                }
            }
        } else if (kind == "user") {
            // The result of a file edit arrives in a user entry. Each patch raises files_touched
            // by one, so two edits of the same file count as two.
            if (const json* patch = at_pointer(entry, {"toolUseResult", "structuredPatch"});
                patch && patch->is_array()) {
                ++s.files_touched;
                std::int64_t added = 0, removed = 0;
                for (const auto& hunk : *patch) {
                    const json* lines = at_pointer(hunk, {"lines"});
                    if (lines == nullptr || !lines->is_array()) continue;
                    for (const auto& l : *lines) {
                        if (!l.is_string() || l.get_ref<const std::string&>().empty()) continue;
                        // The first character of a patch line tells its kind. A hunk with " a",
                        // "-b", "+c" and "+d" gives 2 added and 1 removed; context lines count for
                        // neither.
                        const char first = l.get_ref<const std::string&>()[0];
                        if (first == '+') ++added;
                        if (first == '-') ++removed;
                    }
                }
                s.lines_added += added;
                s.lines_removed += removed;
                // Without a readable timestamp the lines reach the session and language totals but
                // no day, so the days may add up to less than the session.
                if (day) {
                    s.days[*day].lines_added += added;
                    s.days[*day].lines_removed += removed;
                }
                const json* path = at_pointer(entry, {"toolUseResult", "filePath"});
                auto& language =
                    s.languages[path && path->is_string() ? usage_language_for_path(path->get<std::string>())
                                                          : std::string("other")];
                language.first += added;
                language.second += removed;
            }
            const json* meta = at_pointer(entry, {"isMeta"});
            // Must come after the patch handling: a meta entry is no prompt, yet the line changes
            // it carries still count.
            if (meta && meta->is_boolean() && meta->get<bool>()) continue;
            const json* content = at_pointer(entry, {"message", "content"});
            if (content == nullptr) continue;
            // Plain string content is one prompt. In an array each text block is a prompt of its
            // own, so one image and two texts give 1 image and 2 prompts, while other blocks, such
            // as tool results, add nothing.
            if (content->is_string()) {
                ++s.user_prompts;
                s.user_chars += static_cast<std::int64_t>(base::char_count(content->get_ref<const std::string&>()));
            } else if (content->is_array()) {
                for (const auto& block : *content) {
                    const json* bt = at_pointer(block, {"type"});
                    if (bt == nullptr) continue;
                    if (*bt == "image") {
                        ++s.images;
                    } else if (*bt == "text") {
                        ++s.user_prompts;
                        const json* t = at_pointer(block, {"text"});
                        if (t && t->is_string())
                            s.user_chars +=
                                static_cast<std::int64_t>(base::char_count(t->get_ref<const std::string&>()));
                    }
                }
            }
        }
    }
    // This is the whole span from first to last entry, pauses included: timestamps 100 and 700
    // give 600. Without timestamps both ends are 0 and so is the result.
    s.active_seconds = std::max<std::int64_t>(s.last_ts - s.first_ts, 0);
    s.project = s.cwd.empty() ? "unknown" : project_of(s.cwd);
    return s;
}

// Brings the database in line with the transcripts on disk and reports what was done. A file that
// can't be read is counted and skipped, while most database errors end the run at once; sessions
// committed by then stay, and the next run passes over them as unchanged.
Result<UsageIngestReport> stats_ingest_transcripts(base::Connection& conn) {
    const auto started = std::chrono::steady_clock::now();
    UsageIngestReport report;
    // Turns false when a root can't be determined or a listing failure is noted, and then blocks
    // the removal step below.
    bool complete = true;
    std::vector<stdfs::path> roots;
    if (auto dir = claude_projects_dir()) {
        roots.push_back(*dir);
    } else {
        complete = false;
    }
    if (home_dir()) {
        for (auto& archive : entries_of(home_data_dir() / "transcript-archives", true, complete))
            roots.push_back(archive);
    } else {
        complete = false;
    }

    // The paths found on disk in this run, in the same text form as ingest_state.file_path, so the
    // two can be compared.
    std::set<std::string> present;
    std::uint64_t failures = 0;
    auto lookup = QV_TRY(conn.prepare("SELECT mtime_ns, size FROM ingest_state WHERE file_path = ?1"));
    for (const auto& root : roots) {
        for (const auto& project : entries_of(root, true, complete)) {
            for (const auto& file : entries_of(project, false, complete)) {
                ++report.files_scanned;
                const std::string session = file.stem().string();
                if (!base::is_valid_utf8(session)) continue;
                const std::string path_text = base::utf8_lossy(file.string());
                // Recorded before stat and parsing, so a file that exists but can't be read now
                // doesn't look deleted and keeps its earlier figures.
                present.insert(path_text);
                struct stat st {};
                if (::stat(file.c_str(), &st) != 0) {
                    ++failures;
                    continue;
                }
                // Taken before the file is read. If it grows during parsing, the stored size and
                // time are the older ones, and the next run sees a difference and reads it again.
                const std::int64_t mtime_ns = mtime_ns_of(st);
                const auto size = static_cast<std::int64_t>(st.st_size);
                lookup.reset();
                // Both values must match for a file to be skipped. A failed lookup counts as no
                // match and costs only another parse.
                if (lookup.bind(1, path_text) && lookup.step().value_or(false) && lookup.column_int64(0) == mtime_ns &&
                    lookup.column_int64(1) == size)
                    continue;
                // Ends the read on ingest_state before write_session changes that table.
                lookup.reset();
                auto stats = parse_transcript_usage(file, session);
                if (!stats) {
                    // No state is written for a failed file, so the next run tries it again.
                    ++failures;
                    continue;
                }
                QV_TRY(write_session(conn, *stats, path_text, mtime_ns, size));
                ++report.files_ingested;
            }
        }
    }
    // The last file may have been skipped as unchanged, which leaves the lookup standing on its
    // row.
    lookup.reset();
    if (failures > 0) {
        base::logger(kLogTarget)
            ->warn("usage stats: {} of {} transcripts could not be read and are not counted", failures,
                   report.files_scanned);
    }
    // Absence proves deletion only if the folders could be listed. Otherwise one unreadable folder
    // would wipe the figures of all its sessions.
    if (complete) {
        std::vector<std::pair<std::string, std::string>> stale;
        std::map<std::string, int> remaining;  // state rows per session that stay
        {
            // The rows are collected first and the statement ends with this block, so nothing is
            // deleted from the table while it is being read.
            auto st = QV_TRY(conn.prepare("SELECT file_path, session_id FROM ingest_state"));
            while (QV_TRY(st.step())) {
                std::string path = st.column_text(0);
                std::string session = st.column_text(1);
                if (present.contains(path)) {
                    ++remaining[session];
                } else {
                    stale.emplace_back(std::move(path), std::move(session));
                }
            }
        }
        for (const auto& [path, session] : stale) {
            auto tx = QV_TRY(base::Transaction::begin(conn, base::TransactionKind::Deferred));
            // A session's figures go only when no present file still belongs to it. If a
            // transcript moves from the live folder to an archive, the new path has just been
            // ingested and remaining is 1, so only the old path's state row is deleted.
            if (remaining[session] == 0) QV_TRY(delete_session_rows(conn, session));
            auto st = QV_TRY(conn.prepare("DELETE FROM ingest_state WHERE file_path = ?1"));
            QV_TRY(st.bind(1, path));
            QV_TRY(st.run());
            // Each stale file has its own transaction, so a later failure doesn't undo the
            // removals already committed.
            QV_TRY(tx.commit());
            ++report.files_removed;
        }
    } else {
        base::logger(kLogTarget)
            ->warn(
                "usage stats: a transcripts folder could not be listed; nothing was removed from the stats this time");
    }
    {
        // Counts sessions, not files: a live file and its archived copy with the same name share
        // one row.
        auto st = QV_TRY(conn.prepare("SELECT COUNT(*) FROM sessions"));
        if (QV_TRY(st.step())) report.sessions_total = st.column_int64(0);
    }
    report.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return report;
}

}  // namespace quorvane::server
