// Go-to-definition over a project full of namesakes (tests/fixtures/namesakes),
// indexed three ways: a first build, a build into an existing empty index
// (the bulk writer), and a first build whose files are then edited one at a
// time in reverse path order, each gaining a symbol at its end (the one-file
// writer and the relink of the relations that pointed into it). Every way
// must lead every place to the same definition.
#include <gtest/gtest.h>

#include <quorvane/testing/temp_dir.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>
#include <sstream>

#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/search/search_index.hpp"
#include "quorvane/core/store/symbols.hpp"

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

template <typename T>
T ok(Result<T> result) {
    EXPECT_TRUE(result) << display(result.error());
    return std::move(*result);
}

// The places of tests/fixtures/namesakes_places.json: a file, a line, the
// text the cursor stands at the first byte of, and the definition the place
// must lead to (the server's end-to-end test reads the same table).
struct Place {
    std::string file;
    std::int64_t line = 0;
    std::string at;
    DefinitionTarget expected;
};

void PrintTo(const Place& p, std::ostream* os) { *os << p.file << ":" << p.line << " at '" << p.at << "'"; }

std::vector<Place> places() {
    std::ifstream in(stdfs::path(QV_FIXTURES_DIR) / "namesakes_places.json");
    const auto table = nlohmann::json::parse(in);
    std::vector<Place> out;
    for (const auto& row : table) {
        const auto& d = row.at("definition");
        out.push_back(Place{row.at("file"), row.at("line"), row.at("at"),
                            DefinitionTarget{d.at("name"), d.at("kind"), d.at("file"), d.at("line")}});
    }
    return out;
}

std::string read_file(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

std::int64_t column_of(const stdfs::path& file, std::int64_t line, const std::string& needle) {
    std::istringstream in(read_file(file));
    std::string text;
    for (std::int64_t at = 1; std::getline(in, text); ++at) {
        if (at == line) {
            const auto col = text.find(needle);
            EXPECT_NE(col, std::string::npos) << needle << " not on line " << line << " of " << file;
            return static_cast<std::int64_t>(col);
        }
    }
    ADD_FAILURE() << file << " has no line " << line;
    return 0;
}

enum class Way { FirstBuild, IntoEmptyIndex, FileByFile };

class Namesakes : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        stdfs::copy(stdfs::path(QV_FIXTURES_DIR) / "namesakes", project_.path(), stdfs::copy_options::recursive);
        root_ = stdfs::canonical(project_.path());
        db_ = home_.path() / "index" / "quorvane.db";
        fulltext_ = home_.path() / "index" / "fulltext";
        stdfs::create_directories(db_.parent_path());
    }

    Store indexed(Way way) {
        if (way == Way::FirstBuild) {
            ok(index_project(root_, db_, fulltext_, {}));
            return ok(Store::open(db_));
        }
        if (way == Way::IntoEmptyIndex) {
            (void)ok(Store::open(db_));
            ok(index_project(root_, db_, fulltext_, {}));
            return ok(Store::open(db_));
        }
        ok(index_project(root_, db_, fulltext_, {}));
        Store store = ok(Store::open(db_));
        SearchIndex search = ok(SearchIndex::open(fulltext_));
        std::vector<stdfs::path> files;
        for (const auto& entry : stdfs::recursive_directory_iterator(root_)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.rbegin(), files.rend());
        for (const auto& file : files) {
            const std::string name = file.extension() == ".py" ? "\n\ndef added_at_the_end():\n    return 0\n"
                                                               : "\nint added_at_the_end(void) { return 0; }\n";
            const std::string script = "\nfunction addedAtTheEnd() { return 0; }\n";
            std::ofstream(file, std::ios::app) << (file.extension() == ".js" ? script : name);
            ok(reindex_file(file, store, search, languages::language_registry(), {}));
        }
        return store;
    }

    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    TempDir project_;
    stdfs::path root_;
    stdfs::path db_;
    stdfs::path fulltext_;
};

TEST_P(Namesakes, EveryPlaceLeadsToItsDefinition) {
    Store store = indexed(GetParam());
    for (const Place& place : places()) {
        const std::int64_t col = column_of(root_ / place.file, place.line, place.at);
        const auto found = ok(definition_at(store, place.file, place.line, col));
        ASSERT_TRUE(found) << ::testing::PrintToString(place);
        EXPECT_EQ(*found, place.expected) << ::testing::PrintToString(place) << " answered " << found->to_json().dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Namesakes, ::testing::Values(Way::FirstBuild, Way::IntoEmptyIndex, Way::FileByFile),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Way::FirstBuild: return std::string("FirstBuild");
                                 case Way::IntoEmptyIndex: return std::string("IntoEmptyIndex");
                                 case Way::FileByFile: return std::string("FileByFile");
                             }
                             return std::string();
                         });

// Every relation of every name, as a scan of the table finds them: the
// lookup by name answers those waiting from its index and the linked ones
// through their targets, where a Python import's alias (`url_for as link`)
// must not hide a call of `link` that reached url_for.
void expect_names_find_their_relations(Store& store) {
    std::map<std::string, std::set<std::int64_t>> scanned;
    std::size_t aliased = 0;
    auto scan = ok(store.connection().prepare_uncached(
        "SELECT r.id, r.target_name, r.target_name IS NOT t.name AND r.target_id IS NOT NULL FROM relations r "
        "NOT INDEXED LEFT JOIN symbols t ON t.id = r.target_id WHERE r.target_name IS NOT NULL"));
    while (ok(scan.step())) {
        scanned[scan.column<std::string>(1)].insert(scan.column<std::int64_t>(0));
        aliased += scan.column<std::int64_t>(2) != 0 ? 1 : 0;
    }
    EXPECT_GT(aliased, 0u) << "the project has no call through an alias";
    ASSERT_GT(scanned.size(), 10u);
    for (const auto& [name, ids] : scanned) {
        std::set<std::int64_t> found;
        for (const auto& row : ok(references_to_name(store, name))) found.insert(row.relation.id);
        EXPECT_EQ(found, ids) << name;
        std::set<std::int64_t> calls;
        for (const auto& row : ok(callers_of_name(store, name))) calls.insert(row.relation.id);
        EXPECT_TRUE(std::includes(ids.begin(), ids.end(), calls.begin(), calls.end())) << name;
    }
}

TEST_P(Namesakes, EveryNameFindsAllItsRelations) {
    Store store = indexed(GetParam());
    expect_names_find_their_relations(store);
}

// An index written before the waiting-name index (every relation in the name
// index, no may_alias) opens with its Python relations marked and the older
// index gone.
TEST_F(Namesakes, AnOlderNameIndexIsReplacedWithTheAliasesMarked) {
    {
        Store store = indexed(Way::FirstBuild);
        ASSERT_TRUE(
            store.connection().exec("DROP INDEX idx_relations_waiting_name; UPDATE relations SET may_alias = 0; "
                                    "CREATE INDEX idx_relations_target_name ON relations(target_name)"));
    }
    Store store = ok(Store::open(db_));
    auto older = ok(store.connection().prepare_uncached(
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_relations_target_name', 'idx_relations_waiting_name')"
        " GROUP BY name = 'idx_relations_waiting_name' ORDER BY name = 'idx_relations_waiting_name'"));
    ASSERT_TRUE(ok(older.step()));
    EXPECT_EQ(older.column<std::int64_t>(0), 1);
    EXPECT_FALSE(ok(older.step())) << "the older name index is still there";
    expect_names_find_their_relations(store);
}

TEST_F(Namesakes, AnEditedFileKeepsTheCallersOfItsSymbols) {
    Store store = indexed(Way::FirstBuild);
    SearchIndex search = ok(SearchIndex::open(fulltext_));
    // A new symbol in base.py deletes and inserts its rows: the callers in
    // core.py point at the new Base.setup again, not at Other.setup.
    const stdfs::path base = root_ / "app" / "base.py";
    std::ofstream(base, std::ios::app) << "\n    def extra(self):\n        return 2\n";
    ok(reindex_file(base, store, search, languages::language_registry(), {}));
    for (const Place& place : places()) {
        if (place.expected.file != "app/base.py" || place.expected.kind == "module") continue;
        const std::int64_t col = column_of(root_ / place.file, place.line, place.at);
        const auto found = ok(definition_at(store, place.file, place.line, col));
        ASSERT_TRUE(found) << ::testing::PrintToString(place);
        EXPECT_EQ(*found, place.expected) << ::testing::PrintToString(place);
    }
}

}  // namespace
}  // namespace quorvane::core
