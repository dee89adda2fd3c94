/*
 * Exercises the project list stored as JSON in projects.json, from tolerant reading and damaged
 * files to each change made to it. The operations take the registry's path and keep their state on
 * disk, so the tests mostly make a change and load the file again to see what was stored. Entries
 * are found by their path, which adding resolves to one canonical spelling. Some members are not
 * taken from the file at all but worked out from the project's folder on loading.
 */
#include "quorvane/core/registry/project_registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "store_log_capture.hpp"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;

// Gives each test an empty home folder. HOME is redirected as well as the registry path because
// index_db_path derives its answer from HOME.
class ProjectRegistryTest : public ::testing::Test {
protected:
    // Must stay first: both members below are initialized from its path.
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    fs::path registry = home.path() / ".quorvane" / "projects.json";

    // Creates only the folder, so every test begins with no registry file.
    void SetUp() override { fs::create_directories(registry.parent_path()); }

    // Returns the canonical path so that it compares equal to the stored one even when the
    // temporary folder is reached through a symlink. The folder has to exist before fs::canonical
    // can resolve it.
    fs::path folder(const std::string& name) {
        fs::create_directories(home.path() / name);
        return fs::canonical(home.path() / name);
    }

    ProjectEntry add(const std::string& name, std::optional<std::string> label = std::nullopt) {
        auto entry = add_project(registry, folder(name), label);
        // The streamed part runs only when the check fails, so error() is not called on a
        // successful result.
        EXPECT_TRUE(entry) << display(entry.error());
        return entry ? *entry : ProjectEntry{};
    }

    std::vector<ProjectEntry> load() {
        auto entries = load_project_registry(registry);
        EXPECT_TRUE(entries) << display(entries.error());
        return entries ? *entries : std::vector<ProjectEntry>{};
    }

    void write_registry(const std::string& text) { home.write(".quorvane/projects.json", text); }
};

// Builds an entry with just the six required members. The path is pasted in unescaped, and extra
// has to begin with its own comma.
std::string entry_json(const std::string& path, const std::string& extra = "") {
    return R"({"path":")" + path +
           R"(","label":"x","active":false,"added_at":"a","last_opened_at":"a","indexed":false)" + extra + "}";
}

// Without a file, reading gives an empty list, and neither a failed activation nor a change with
// nothing to change creates one.
TEST_F(ProjectRegistryTest, NoFileReadsEmptyAndWritesNothing) {
    EXPECT_TRUE(load().empty());
    EXPECT_TRUE(list_projects(registry)->empty());
    EXPECT_FALSE(registry_active_project(registry)->has_value());
    auto set = registry_set_active(registry, "/nowhere");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(set.error().message, "Project not in registry: /nowhere");
    // An unknown path counts as success here, while registry_set_active reports NotFound for the
    // same path.
    EXPECT_TRUE(mark_project_indexed(registry, "/nowhere"));
    EXPECT_TRUE(registry_clear_active(registry));
    EXPECT_FALSE(fs::exists(registry));
}

TEST_F(ProjectRegistryTest, UnreadableFilesAreSetAsideAndTheNextAddStartsFresh) {
    core::testing::LogCapture capture;
    // The texts are malformed JSON, an empty file, invalid UTF-8, and well-formed JSON whose
    // second entry lacks `indexed`. The last shows that one bad entry rejects the whole file: the
    // sound "/a" isn't listed either.
    for (const std::string& text : std::vector<std::string>{
             "{not json", "", "\xff\xfe{}",
             "{\"projects\":[" + entry_json("/a") + "," +
                 R"({"path":"/b","label":"x","active":false,"added_at":"a","last_opened_at":"a"}]})"}) {
        SCOPED_TRACE(text);
        write_registry(text);
        EXPECT_TRUE(load().empty());
        EXPECT_FALSE(fs::exists(registry));
        // The damaged copy holds the original bytes exactly, and each round replaces the copy left
        // by the round before.
        EXPECT_EQ(read_file(registry.string() + ".damaged"), text);
    }
    const auto lines = capture.lines("quorvane_core::services::project");
    // One error is logged per damaged file, so index 3 below belongs to the entry without
    // `indexed`.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("it was kept as projects.json.damaged and the project list starts empty"),
              std::string::npos);
    EXPECT_NE(lines[3].text.find("missing field `indexed`"), std::string::npos) << lines[3].text;

    add("fresh");
    EXPECT_EQ(load().size(), 1u);
    EXPECT_TRUE(fs::exists(registry.string() + ".damaged"));
}

// When the damaged file can't be moved away, loading fails instead of giving an empty list.
// Changes fail with it; an add that carried on from an empty list would overwrite the only copy of
// the user's projects.
TEST_F(ProjectRegistryTest, ARegistryThatCannotBeSetAsideIsNeverReplaced) {
    write_registry("{broken");
    // A folder in the way of the damaged copy makes the rename fail.
    home.write(".quorvane/projects.json.damaged/keep", "x");
    auto loaded = load_project_registry(registry);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(display(loaded.error()).starts_with("Serialization error: ")) << display(loaded.error());
    EXPECT_FALSE(add_project(registry, folder("p"), std::nullopt));
    EXPECT_FALSE(registry_clear_active(registry));
    EXPECT_EQ(read_file(registry), "{broken");
}

TEST_F(ProjectRegistryTest, LenientReadingAndComputedMembers) {
    const fs::path p = folder("versioned");
    // The stored versioned and git_remote values are ignored, as is the unknown member "zz", while
    // the absent plugin and house read as false.
    write_registry(R"({"projects":[)" + entry_json(p.string(), R"(,"versioned":false,"git_remote":"stale","zz":1)") +
                   "]}");
    auto entries = load();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].plugin);
    EXPECT_FALSE(entries[0].house);
    EXPECT_FALSE(entries[0].versioned);
    EXPECT_EQ(entries[0].git_remote, std::nullopt);

    home.write("versioned/.quorvane-version.json", "{}");
    // The user and password before the '@' are dropped from the remote address, so they don't
    // reach the entry.
    home.write("versioned/.git/config", "[remote \"origin\"]\n\turl = https://u:p@host/r.git\n");
    entries = load();
    EXPECT_TRUE(entries[0].versioned);
    EXPECT_EQ(entries[0].git_remote, "https://host/r.git");

    // A folder of that name is not a version file.
    fs::remove(p / ".quorvane-version.json");
    fs::create_directory(p / ".quorvane-version.json");
    EXPECT_FALSE(load()[0].versioned);
}

TEST_F(ProjectRegistryTest, EntryReaderRefusals) {
    // Members are checked in a fixed order and the first fault is reported: an entry with only a
    // path names `label`, and a numeric path is refused before the missing `active` is noticed.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"path":"/a"})", "missing field `label`"},
        {R"({"path":1,"label":"x"})", "invalid type: number, expected a string for `path`"},
        {entry_json("/a", R"(,"plugin":"yes")"), "invalid type: string, expected a boolean for `plugin`"},
        {R"(["/a","x",true,"t","t"])", "invalid length 5, expected struct ProjectEntry with at least 6 elements"},
        {"3", "invalid type: number, expected struct ProjectEntry"},
    };
    for (const auto& [text, message] : cases) {
        auto entry = read_project_entry(nlohmann::json::parse(text));
        ASSERT_FALSE(entry) << text;
        EXPECT_EQ(entry.error().message, message);
    }
    // An entry may also be an array, read by position: path, label, active, added_at,
    // last_opened_at, indexed, then the optional plugin and house. The final true,false,true thus
    // mean indexed, not a plugin, and house.
    auto array_form = read_project_entry(nlohmann::json::parse(R"(["/a","x",true,"t1","t2",true,false,true])"));
    ASSERT_TRUE(array_form);
    EXPECT_EQ(array_form->path, "/a");
    EXPECT_TRUE(array_form->active && array_form->indexed && array_form->house && !array_form->plugin);
}

TEST_F(ProjectRegistryTest, SavedFileFormat) {
    ProjectEntry e{"/p", "P", true, "t1", "t2", true, false, true, true, std::nullopt};
    ASSERT_TRUE(save_project_registry(registry, {e}));
    // The exact bytes are fixed: two-space indent, this member order, no final newline, and null
    // for a remote that is not set.
    EXPECT_EQ(read_file(registry),
              "{\n  \"projects\": [\n    {\n      \"path\": \"/p\",\n      \"label\": \"P\",\n      \"active\": true,\n"
              "      \"added_at\": \"t1\",\n      \"last_opened_at\": \"t2\",\n      \"indexed\": true,\n"
              "      \"plugin\": false,\n      \"house\": true,\n      \"versioned\": true,\n"
              "      \"git_remote\": null\n    }\n  ]\n}");
    ASSERT_TRUE(save_project_registry(registry, {}));
    EXPECT_EQ(read_file(registry), "{\n  \"projects\": []\n}");
}

// The fraction takes 0, 3, 6 or 9 digits, the fewest that hold the value exactly. 1500
// microseconds is 1.5 ms, which doesn't fit in three digits, so it is written ".001500".
TEST_F(ProjectRegistryTest, Timestamps) {
    using namespace std::chrono;
    const sys_seconds base{seconds{1'705'320'000}};  // 2024-01-15T12:00:00Z
    EXPECT_EQ(registry_timestamp(base), "2024-01-15T12:00:00+00:00");
    EXPECT_EQ(registry_timestamp(base + milliseconds(250)), "2024-01-15T12:00:00.250+00:00");
    EXPECT_EQ(registry_timestamp(base + microseconds(1500)), "2024-01-15T12:00:00.001500+00:00");
    EXPECT_EQ(registry_timestamp(base + nanoseconds(7)), "2024-01-15T12:00:00.000000007+00:00");
}

TEST_F(ProjectRegistryTest, AddProject) {
    const ProjectEntry first = add("shop", std::string("  My Shop \t"));
    EXPECT_EQ(first.path, folder("shop").string());
    EXPECT_EQ(first.label, "My Shop");
    // A new entry takes one moment for both times.
    EXPECT_EQ(first.added_at, first.last_opened_at);
    EXPECT_FALSE(first.active || first.indexed || first.plugin || first.house);

    // Another spelling of the same folder gives the stored entry, label untouched.
    fs::create_directory_symlink(folder("shop"), home.path() / "shop-link");
    auto again = add_project(registry, home.path() / "shop-link" / ".", std::string("Other"));
    ASSERT_TRUE(again);
    // Adding a folder that is already registered returns the entry as it stands, so the call can
    // be repeated without harm.
    EXPECT_EQ(*again, first);

    // A label that is blank after trimming falls back to the folder's name.
    EXPECT_EQ(add("blank", std::string("   ")).label, "blank");
    EXPECT_EQ(load().size(), 2u);

    auto missing = add_project(registry, home.path() / "gone", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::Other);
    EXPECT_TRUE(missing.error().message.starts_with("Cannot resolve path: ")) << missing.error().message;
}

TEST_F(ProjectRegistryTest, ActivationOrderAndClearing) {
    const ProjectEntry a = add("a");
    // Puts the times measurably apart, so that the later opening of "a" compares strictly greater
    // than its first time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const ProjectEntry b = add("b");

    auto opened = registry_set_active(registry, a.path);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->entry.active);
    // Times are compared as text. This works for fractions of different length because '+' sorts
    // before '.' and before the digits, so a shorter fraction precedes its longer extensions.
    EXPECT_GT(opened->entry.last_opened_at, a.last_opened_at);
    EXPECT_EQ(opened->index_db, *index_db_path(a.path));

    auto listed = *list_projects(registry);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, a.path);
    EXPECT_EQ(listed[1].last_opened_at, b.last_opened_at);  // untouched
    EXPECT_EQ((*registry_active_project(registry))->path, a.path);

    // Opening one project also clears the flag on the one active before, so at most one stays
    // active.
    ASSERT_TRUE(registry_set_active(registry, b.path));
    auto entries = load();
    // load() keeps file order, with "a" first; only list_projects sorts by last opening.
    EXPECT_FALSE(entries[0].active);
    EXPECT_TRUE(entries[1].active);

    ASSERT_TRUE(registry_clear_active(registry));
    EXPECT_FALSE(registry_active_project(registry)->has_value());
}

// The latest opening comes first: "/z" with time "b" moves ahead of the two with "a". Ties must
// keep their stored order, so the sort has to be stable. The times aren't real dates, which also
// shows that they are not parsed.
TEST_F(ProjectRegistryTest, EqualTimesKeepFileOrder) {
    write_registry(R"({"projects":[)" + entry_json("/x") + "," + entry_json("/y") + "," +
                   R"({"path":"/z","label":"z","active":false,"added_at":"a","last_opened_at":"b","indexed":false}]})");
    auto listed = *list_projects(registry);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].path, "/z");
    EXPECT_EQ(listed[1].path, "/x");
    EXPECT_EQ(listed[2].path, "/y");
}

TEST_F(ProjectRegistryTest, FlagsRenameIndexedAndRemove) {
    const ProjectEntry a = add("a");
    EXPECT_TRUE(set_project_plugin(registry, a.path, true)->plugin);
    EXPECT_TRUE(set_project_house(registry, a.path, true)->house);
    // The path is resolved before the lookup, so "a/../a" finds the entry for "a".
    EXPECT_TRUE(*is_house_project(registry, home.path() / "a" / ".." / "a"));
    // A folder that doesn't exist gives a plain false, not an error.
    EXPECT_FALSE(*is_house_project(registry, home.path() / "nope"));

    EXPECT_EQ(rename_project(registry, a.path, "  New  ")->label, "New");
    // Neither the path nor the name is acceptable here; the message shows that the name is checked
    // first.
    auto blank = rename_project(registry, "/not-registered", "   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "Project name cannot be empty");

    ASSERT_TRUE(mark_project_indexed(registry, a.path));
    EXPECT_TRUE(load()[0].indexed);
    ASSERT_TRUE(clear_project_indexed(registry, a.path));
    EXPECT_FALSE(load()[0].indexed);

    for (auto result : {set_project_plugin(registry, "/nope", true), rename_project(registry, "/nope", "n")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Error::Kind::NotFound);
    }

    // Every entry with the path goes.
    auto entries = load();
    // Saving doesn't remove duplicates, which makes it possible to store the same path twice.
    entries.push_back(entries[0]);
    ASSERT_TRUE(save_project_registry(registry, entries));
    ASSERT_TRUE(remove_project(registry, a.path));
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(remove_project(registry, a.path).error().message, "Project not in registry: " + a.path);
}

// Each add reads the file, appends and writes it back. Unless those steps are serialized, two
// threads could start from the same list and the later save would drop the other's entry.
TEST_F(ProjectRegistryTest, ConcurrentAddsAreAllKept) {
    std::vector<fs::path> folders;
    for (int i = 0; i < 8; ++i) folders.push_back(folder("p" + std::to_string(i)));
    std::vector<std::thread> threads;
    // The path is captured by value so each thread has its own copy. The result is discarded
    // because a failed or lost add shows in the final count.
    for (const auto& f : folders) threads.emplace_back([&, f] { (void)add_project(registry, f, std::nullopt); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(load().size(), folders.size());
}

}  // namespace
}  // namespace quorvane::core
