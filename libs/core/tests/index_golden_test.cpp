// Every row an index build writes for a small project of many languages,
// compared with the rows committed beside the project (index_golden/). Speed
// work on the build must leave them exactly as they are.
//
// The dump names rows by what they are instead of their ids (a file by its
// path, a symbol by its file and its place among the file's symbols), because
// ids follow the walk order, which is the order the file system lists a folder
// in and differs between machines. Within one machine the ids are the same
// from run to run.
//
// After a deliberate change of what the index stores, write the expected
// dump anew with QV_UPDATE_GOLDEN=1 and review its diff.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <quorvane/testing/temp_dir.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "quorvane/base/hash.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/search/search_index.hpp"
#include "store_log_capture.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using Json = nlohmann::ordered_json;

const stdfs::path kGoldenDir = stdfs::path(QV_FIXTURES_DIR) / "index_golden";
constexpr std::int64_t kFixedMtime = 1'700'000'000;

void set_mtime(const stdfs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Replaces every occurrence of `from` in `text`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A read-only view of one SQLite file, for dumping rows.
class Database {
public:
    explicit Database(const stdfs::path& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Every row of `sql`, each column as JSON (blobs as hexadecimal text).
    std::vector<std::vector<Json>> rows(const std::string& sql) const {
        sqlite3_stmt* stmt = nullptr;
        std::vector<std::vector<Json>> out;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<Json> row;
            for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
                switch (sqlite3_column_type(stmt, col)) {
                    case SQLITE_NULL: row.emplace_back(nullptr); break;
                    case SQLITE_INTEGER: row.emplace_back(sqlite3_column_int64(stmt, col)); break;
                    case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, col)); break;
                    case SQLITE_BLOB: {
                        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
                        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
                        row.emplace_back(base::to_hex(std::span<const std::uint8_t>(bytes, size)));
                        break;
                    }
                    default:
                        row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                                                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
                }
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

std::string id_key(const Json& value) { return value.is_null() ? std::string() : value.dump(); }

// The stable names of a database's rows: files by path, symbols as
// "path#n" (n-th symbol of the file in id order), directories by path.
struct Names {
    std::map<std::string, Json> files;
    std::map<std::string, Json> symbols;
    std::map<std::string, Json> directories;

    Json of(const std::map<std::string, Json>& names, const Json& id) const {
        if (id.is_null()) return nullptr;
        const auto it = names.find(id_key(id));
        return it == names.end() ? Json("<unknown id " + id.dump() + ">") : it->second;
    }
};

// The dump of one build: schema, rows, full-text documents, searches,
// events and log lines, one JSON array per line.
class Dump {
public:
    Dump(std::string root, std::string section) : root_(std::move(root)), section_(std::move(section)) {}

    void line(const std::string& table, Json row) {
        Json out = Json::array({section_, table});
        for (auto& value : row) out.push_back(std::move(value));
        lines_.push_back(replace_all(out.dump(), root_, "<root>"));
    }
    void sorted(const std::string& table, std::vector<Json> rows) {
        std::vector<std::string> texts;
        for (auto& row : rows) texts.push_back(row.dump());
        std::sort(texts.begin(), texts.end());
        for (const auto& text : texts) line(table, Json::parse(text));
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::string root_;
    std::string section_;
    std::vector<std::string> lines_;
};

void dump_index_database(Dump& dump, const stdfs::path& database_path, const std::string& root) {
    const Database db(database_path);
    const std::string prefix = root + "/";
    auto relative = [&](const Json& path) -> Json {
        if (!path.is_string()) return path;
        const std::string text = path.get<std::string>();
        return text.starts_with(prefix) ? Json(text.substr(prefix.size())) : path;
    };

    std::vector<Json> schema;
    for (auto& row : db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master")) schema.push_back(row);
    dump.sorted("schema", std::move(schema));

    Names names;
    for (auto& row : db.rows("SELECT id, path FROM directories")) names.directories[id_key(row[0])] = row[1];
    for (auto& row : db.rows("SELECT id, path FROM files")) names.files[id_key(row[0])] = relative(row[1]);
    {
        std::map<std::string, int> next;
        for (auto& row : db.rows("SELECT s.id, f.path FROM symbols s JOIN files f ON f.id = s.file_id ORDER BY s.id")) {
            const std::string file = relative(row[1]).get<std::string>();
            names.symbols[id_key(row[0])] = file + "#" + std::to_string(next[file]++);
        }
    }

    std::vector<Json> directories;
    for (auto& row : db.rows("SELECT path, parent_id FROM directories")) {
        directories.push_back(Json::array({row[0], names.of(names.directories, row[1])}));
    }
    dump.sorted("directories", std::move(directories));

    std::vector<Json> files;
    for (auto& row :
         db.rows("SELECT path, language, hash, mtime, directory_id, "
                 "indexed_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]', "
                 "language_version FROM files")) {
        files.push_back(Json::array(
            {relative(row[0]), row[1], row[2], row[3], names.of(names.directories, row[4]), row[5], row[6]}));
    }
    dump.sorted("files", std::move(files));

    std::vector<Json> symbols;
    for (auto& row :
         db.rows("SELECT id, name, kind, parent_id, line_start, line_end, col_start, col_end, signature, visibility, "
                 "doc_comment, display FROM symbols")) {
        Json out = Json::array({names.of(names.symbols, row[0])});
        for (std::size_t col = 1; col < row.size(); ++col) {
            out.push_back(col == 3 ? names.of(names.symbols, row[col]) : row[col]);
        }
        symbols.push_back(std::move(out));
    }
    dump.sorted("symbols", std::move(symbols));

    // Relations of one source symbol keep their id order as a number.
    std::vector<Json> relations;
    std::map<std::string, int> next_relation;
    for (auto& row : db.rows(
             "SELECT source_id, target_id, target_file_id, target_name, kind, line, col FROM relations ORDER BY id")) {
        const Json source = names.of(names.symbols, row[0]);
        relations.push_back(Json::array({source, next_relation[source.dump()]++, names.of(names.symbols, row[1]),
                                         names.of(names.files, row[2]), row[3], row[4], row[5], row[6]}));
    }
    dump.sorted("relations", std::move(relations));

    std::vector<Json> diagnostics;
    std::map<std::string, int> next_diagnostic;
    for (auto& row :
         db.rows("SELECT file_id, severity, line_start, line_end, col_start, col_end, message FROM diagnostics "
                 "ORDER BY id")) {
        const Json file = names.of(names.files, row[0]);
        Json out = Json::array({file, next_diagnostic[file.dump()]++});
        for (std::size_t col = 1; col < row.size(); ++col) out.push_back(row[col]);
        diagnostics.push_back(std::move(out));
    }
    dump.sorted("diagnostics", std::move(diagnostics));

    std::vector<Json> metadata;
    for (auto& row : db.rows("SELECT key, value FROM metadata")) metadata.push_back(Json::array({row[0], row[1]}));
    dump.sorted("metadata", std::move(metadata));
}

void dump_fulltext(Dump& dump, const stdfs::path& fulltext_dir, const std::string& root) {
    const Database db(fulltext_dir / kSearchDatabaseName);
    std::vector<Json> schema;
    for (auto& row : db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master")) schema.push_back(row);
    dump.sorted("fulltext schema", std::move(schema));

    std::vector<Json> config;
    for (auto& row : db.rows("SELECT k, v FROM documents_config")) config.push_back(Json::array({row[0], row[1]}));
    dump.sorted("fulltext config", std::move(config));

    // The stored columns as written (the content by its digest), with the
    // per-column token counts of the document.
    std::vector<Json> documents;
    for (auto& row : db.rows("SELECT c.c0, c.c1, c.c2, c.c3, d.sz FROM documents_content c "
                             "LEFT JOIN documents_docsize d ON d.id = c.id")) {
        const std::string content = row[1].is_string() ? row[1].get<std::string>() : std::string();
        documents.push_back(Json::array({row[0], content.size(), base::blake3_hex(content), row[2], row[3], row[4]}));
    }
    dump.sorted("fulltext documents", std::move(documents));
    (void)root;
}

void dump_searches(Dump& dump, SearchIndex& search, const std::string& root) {
    for (const std::string query : {"clamp", "User OR users", "\"hello\"", "buffer_append", "symbol_names:Runner",
                                    "path:styles", "display", "(unbalanced"}) {
        auto hits = search.search(query, 20);
        if (!hits) {
            dump.line("search", Json::array({query, display(hits.error())}));
            continue;
        }
        std::vector<Json> rows;
        for (const auto& hit : *hits) {
            char score[32];
            std::snprintf(score, sizeof score, "%.4f", hit.score);
            rows.push_back(
                Json::array({query, score, strip_project_root(hit.path, root), hit.language, hit.snippet.size()}));
        }
        // Equal scores may come in any order.
        std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
            const double sa = std::stod(a[1].get<std::string>()), sb = std::stod(b[1].get<std::string>());
            return sa != sb ? sa > sb : a.dump() < b.dump();
        });
        dump.line("search", Json::array({query, rows.size()}));
        for (auto& row : rows) dump.line("hit", std::move(row));
    }
}

// The events, with the walk-order running numbers checked here and left out
// of the dump, and the files' events sorted by path.
void dump_events(Dump& dump, const std::vector<CoreEvent>& events) {
    std::vector<Json> processed;
    std::uint64_t expected_index = 0;
    bool first = true;
    for (const auto& event : events) {
        Json json = event.to_json();
        if (const auto* file = event.get_if<events::IndexFileProcessed>()) {
            if (first) expected_index = file->file_index;
            first = false;
            EXPECT_EQ(file->file_index, expected_index) << "file events are numbered one after another";
            ++expected_index;
            json["payload"].erase("file_index");
            processed.push_back(json);
            continue;
        }
        if (!processed.empty()) {
            dump.sorted("event", std::move(processed));
            processed.clear();
        }
        if (json["payload"].contains("duration_ms")) json["payload"]["duration_ms"] = "<ms>";
        dump.line("event", json);
    }
    dump.sorted("event", std::move(processed));
}

const char* const kLogTargets[] = {"quorvane_core::indexer",          "quorvane_core::indexer::pipeline",
                                   "quorvane_core::indexer::storage", "quorvane_core::walker",
                                   "quorvane_core::search",           "quorvane_core::resolver"};

void dump_logs(Dump& dump, const testing::LogCapture& logs) {
    static const std::regex duration(R"(in \d+ms)");
    for (const char* target : kLogTargets) {
        std::vector<Json> lines;
        for (const auto& line : logs.lines(target)) {
            lines.push_back(Json::array({target, spdlog::level::to_string_view(line.level).data(),
                                         std::regex_replace(line.text, duration, "in <ms>ms")}));
        }
        // Lines of the parsing threads come in any order.
        if (std::string_view(target) == "quorvane_core::indexer::pipeline") {
            dump.sorted("log", std::move(lines));
        } else {
            for (auto& line : lines) dump.line("log", std::move(line));
        }
    }
}

// Relations are named by their target symbol; a name defined in two files
// would make that depend on the walk order.
void expect_targets_unique(const stdfs::path& database_path) {
    const Database db(database_path);
    for (auto& row :
         db.rows("SELECT DISTINCT r.target_name, (SELECT COUNT(DISTINCT file_id) FROM symbols s WHERE s.name = "
                 "r.target_name) FROM relations r WHERE r.target_id IS NOT NULL")) {
        EXPECT_EQ(row[1], 1) << "the fixture defines " << row[0] << " in more than one file";
    }
}

// The first build fills the relations' indexes three ways (grown with the
// rows, sorted in the scratch file and copied, sorted in the index after the
// copy): every index must hold exactly the entries of its table.
void expect_intact(const stdfs::path& database_path) {
    const Database db(database_path);
    const auto rows = db.rows("PRAGMA integrity_check");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "ok");
}

class IndexGoldenTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& entry : stdfs::recursive_directory_iterator(kGoldenDir / "project")) {
            const stdfs::path target = project_.path() / stdfs::relative(entry.path(), kGoldenDir / "project");
            if (entry.is_directory()) {
                stdfs::create_directories(target);
            } else {
                stdfs::copy_file(entry.path(), target);
            }
        }
        for (const auto& entry : stdfs::recursive_directory_iterator(project_.path()))
            set_mtime(entry.path(), kFixedMtime);
        root_ = path_text(stdfs::canonical(project_.path()));
    }

    // Builds the index and appends the dump of what it holds to `out`.
    void build_and_dump(const std::string& section, std::vector<std::string>& out) {
        testing::LogCapture logs;
        std::vector<CoreEvent> events;
        auto stats = index_project(root_, db_, fulltext_, [&](const CoreEvent& e) { events.push_back(e); });
        ASSERT_TRUE(stats) << display(stats.error());

        Dump dump(root_, section);
        Json counts = stats->to_json();
        counts.erase("duration_ms");
        dump.line("stats", Json::array({counts}));
        dump_events(dump, events);
        dump_logs(dump, logs);
        expect_targets_unique(db_);
        expect_intact(db_);
        dump_index_database(dump, db_, root_);
        dump_fulltext(dump, fulltext_, root_);
        auto search = SearchIndex::open(fulltext_);
        ASSERT_TRUE(search) << display(search.error());
        dump_searches(dump, *search, root_);
        out.insert(out.end(), dump.lines().begin(), dump.lines().end());
    }

    stdfs::path file(const std::string& rel) const { return stdfs::path(root_) / rel; }

    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
    TempDir project_;
    std::string root_;
    stdfs::path db_ = home_.path() / "index" / "quorvane.db";
    stdfs::path fulltext_ = home_.path() / "index" / "fulltext";
};

TEST_F(IndexGoldenTest, RowsOfAFirstBuildAndOfAnUpdateMatchTheCommittedDump) {
    std::vector<std::string> lines;
    build_and_dump("first build", lines);

    // An update: one file changed, one only touched, one gone, one new; one
    // edited so that its symbols and relations only move (a line above them,
    // a body changed without a call), one given a call more.
    {
        std::ofstream(file("native/buffer.c"), std::ios::trunc)
            << "#include <stdlib.h>\n#include <string.h>\n#include \"buffer.h\"\n\n/* Growing buffers. */\n"
               "static int grow(buffer_t *buf, size_t n) {\n    char *next = realloc(buf->data, buf->size + n);\n"
               "    if (!next) return -2;\n    buf->data = next;\n    return 0;\n}\n\n"
               "int buffer_append(buffer_t *buf, const char *bytes, size_t n) {\n"
               "    if (grow(buf, n) != 0) return -1;\n    memcpy(buf->data + buf->size, bytes, n);\n"
               "    buf->size += n;\n    return 0;\n}\n\nvoid buffer_free(buffer_t *buf) {\n    free(buf->data);\n}\n\n"
               "enum color { RED, GREEN };\n";
    }
    set_mtime(file("native/buffer.c"), kFixedMtime + 100);
    {
        std::string text = quorvane::testing::read_file(file("scripts/tool.py"));
        const std::string call = "        return load_config(self.name)\n";
        ASSERT_NE(text.find(call), std::string::npos);
        text.replace(text.find(call), call.size(), "        print(self.name)\n" + call);
        std::ofstream(file("scripts/tool.py"), std::ios::trunc) << text;
    }
    set_mtime(file("scripts/tool.py"), kFixedMtime + 100);
    {
        std::ofstream(file("web/util.js"), std::ios::trunc)
            << "// Small text helpers.\nexport function formatName(name) {\n  return name.trim();\n}\n\n"
               "export function shout(text) { return formatName(text) + '!'; }\n";
    }
    set_mtime(file("web/util.js"), kFixedMtime + 100);
    set_mtime(file("src/main.rs"), kFixedMtime + 100);
    stdfs::remove(file("scripts/helpers.py"));
    {
        std::ofstream(file("services/api/routes.go"))
            << "package api\n\n// Routes lists the paths.\nfunc Routes() []string {\n\treturn nil\n}\n\n"
               "func use() { NewServer(DefaultAddr) }\n";
    }
    set_mtime(file("services/api/routes.go"), kFixedMtime + 100);
    build_and_dump("update", lines);

    // A build that finds nothing changed.
    build_and_dump("no change", lines);

    std::string actual;
    for (const auto& line : lines) actual += line + "\n";
    const stdfs::path expected_path = kGoldenDir / "expected.jsonl";
    if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(expected_path, std::ios::trunc | std::ios::binary) << actual;
        GTEST_SKIP() << "wrote " << expected_path;
    }
    const std::string expected = quorvane::testing::read_file(expected_path);
    ASSERT_FALSE(expected.empty()) << "missing " << expected_path << " (write it with QV_UPDATE_GOLDEN=1)";
    // Line by line, so that a failure shows the first rows that differ.
    std::istringstream want(expected);
    std::istringstream got(actual);
    std::string want_line, got_line;
    int number = 0;
    int shown = 0;
    while (true) {
        const bool more_want = static_cast<bool>(std::getline(want, want_line));
        const bool more_got = static_cast<bool>(std::getline(got, got_line));
        if (!more_want && !more_got) break;
        ++number;
        if (more_want && more_got && want_line == got_line) continue;
        ADD_FAILURE() << "line " << number << "\n  expected: " << (more_want ? want_line : "<end>")
                      << "\n  actual:   " << (more_got ? got_line : "<end>");
        if (++shown == 10) break;
    }
}

}  // namespace
}  // namespace quorvane::core
