/*
 * Tests the small JSON files by which a server announces its pid, port and optional token under
 * ~/.quorvane/doors. The fixture points HOME at a temporary folder, so writing, listing, removing
 * and pruning all meet in that folder and leave the real one alone. Format tests need no folder
 * and call serialize_door and parse_door directly; the others write doors through the service or
 * put raw files beside them, then look at what is listed or left.
 */
#include "quorvane/core/services/doors.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0600
    // also fails when one of those is set.
    return st.st_mode & 07777;
}

class Doors : public ::testing::Test {
protected:
    TempDir home_;
    // Declared after home_ because its initializer reads home_.path(); members are built in this
    // order and destroyed in reverse, so the variable is dealt with while the folder still exists.
    ScopedEnv home_env_{"HOME", home_.path().string()};
    fs::path dir() const { return home_ / ".quorvane/doors"; }
    // Writes the text as given, past write_server_door, so a test can place malformed content, odd
    // names and pids of other processes.
    void put(const std::string& name, const std::string& content) const {
        home_.write(".quorvane/doors/" + name, content);
    }
    // Keeps the order of list_doors, so comparing the result checks the sorting as well as the
    // choice of files.
    std::vector<std::uint32_t> listed_pids() const {
        std::vector<std::uint32_t> pids;
        for (const auto& [path, door] : list_doors()) pids.push_back(door.pid);
        return pids;
    }
};

TEST(DoorFormat, SerializesCompactly) {
    EXPECT_EQ(serialize_door({1234, 50123, std::nullopt}), R"({"pid":1234,"port":50123})");
    EXPECT_EQ(serialize_door({7, 80, "t\"k"}), R"({"pid":7,"port":80,"token":"t\"k"})");
}

TEST(DoorFormat, ParsesObjectAndArrayForms) {
    struct Case {
        const char* text;
        std::optional<Door> expected;
    };
    // Unknown keys are ignored, but a repeated pid is refused rather than letting one value win.
    // Numbers must be whole and fit their field: pid 4294967295 and port 65535 are the last
    // accepted, while 4294967296 and 70000 are refused instead of wrapping. A null token equals no
    // token; one of another type refuses the whole door.
    const Case cases[] = {
        {R"({"pid":7,"port":1})", Door{7, 1, std::nullopt}},
        {R"({"port":1,"token":"abc","pid":7})", Door{7, 1, "abc"}},
        {R"({"pid":7,"port":1,"token":null})", Door{7, 1, std::nullopt}},
        {R"({"pid":7,"port":1,"extra":true})", Door{7, 1, std::nullopt}},
        {" [7, 1]\n", Door{7, 1, std::nullopt}},
        {R"([7,1,"abc"])", Door{7, 1, "abc"}},
        {R"([7,1,null])", Door{7, 1, std::nullopt}},
        {R"({"pid":4294967295,"port":65535})", Door{4294967295u, 65535, std::nullopt}},
        {R"({"pid":7,"port":70000})", std::nullopt},
        {R"({"port":1})", std::nullopt},
        {R"({"pid":7})", std::nullopt},
        {R"({"pid":-7,"port":1})", std::nullopt},
        {R"({"pid":7.0,"port":1})", std::nullopt},
        {R"({"pid":"7","port":1})", std::nullopt},
        {R"({"pid":4294967296,"port":1})", std::nullopt},
        {R"({"pid":7,"port":1,"token":5})", std::nullopt},
        {R"({"pid":7,"port":1,"pid":8})", std::nullopt},
        {R"({"pid":7,"port":1} x)", std::nullopt},
        {R"([7])", std::nullopt},
        {R"([7,1,"a",4])", std::nullopt},
        {"", std::nullopt},
        {"7", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_door(c.text), c.expected) << c.text;
}

TEST_F(Doors, WritesPrivateFileInPrivateFolder) {
    const auto path = write_server_door({1234, 50123, std::nullopt});
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(*path, dir() / "server-1234.json");
    EXPECT_EQ(testing::read_file(*path), R"({"pid":1234,"port":50123})");
    EXPECT_EQ(mode_of(*path), 0600u);
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(read_door_file(*path), (Door{1234, 50123, std::nullopt}));

    // Rewriting replaces the file and keeps it private.
    ASSERT_TRUE(write_server_door({1234, 50124, "secret"}));
    EXPECT_EQ(read_door_file(*path), (Door{1234, 50124, "secret"}));
    EXPECT_EQ(mode_of(*path), 0600u);
    // Only the door itself is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(Doors, TightensAnExistingFolder) {
    // The folder starts with mode 0777, so setting the mode only when creating it would not be
    // enough: a write has to bring an existing folder down to 0700.
    fs::create_directories(dir());
    fs::permissions(dir(), fs::perms::all);
    ASSERT_TRUE(write_server_door({5, 6, "t"}));
    EXPECT_EQ(mode_of(dir()), 0700u);
}

TEST_F(Doors, WriteFailsWhenTheFolderCannotBeMade) {
    // A regular file takes the folder's path, so the folder cannot be created; the failure must
    // come back as an Io error in the result.
    home_.write(".quorvane/doors", "a file where the folder should be");
    const auto path = write_server_door({5, 6, std::nullopt});
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().kind, Error::Kind::Io);
}

TEST_F(Doors, ListsValidDoorsSortedByPid) {
    put("server-300.json", R"({"pid":300,"port":1})");
    put("server-20.json", R"({"pid":20,"port":2})");
    // This pid fits 32 unsigned bits but not signed ones: read as signed it would be negative and
    // sort before 20.
    put("server-4000000000.json", R"({"pid":4000000000,"port":3})");
    put("server-7.json", R"({"pid":7,"port":70000})");
    put("server-8.json", "not json");
    // This and the next two hold a valid door under a wrong name: a leading dot, another
    // extension, another prefix. Pid 7 would show up in the list if the name were not checked.
    put(".server-7.json.tmp", R"({"pid":7,"port":1})");
    put("server-7.txt", R"({"pid":7,"port":1})");
    put("client-7.json", R"({"pid":7,"port":1})");
    EXPECT_EQ(listed_pids(), (std::vector<std::uint32_t>{20, 300, 4000000000u}));
    // Invalid files are skipped, not deleted.
    EXPECT_TRUE(fs::exists(dir() / "server-8.json"));
}

TEST_F(Doors, ListIsEmptyWithoutFolder) { EXPECT_TRUE(list_doors().empty()); }

TEST_F(Doors, RemovesOwnDoorOnly) {
    const auto own = static_cast<std::uint32_t>(::getpid());
    ASSERT_TRUE(write_server_door({own, 1, std::nullopt}));
    put("server-1.json", R"({"pid":1,"port":2})");
    // Takes no pid: the door to remove is that of the calling process, which is why the one for
    // pid 1 must survive.
    remove_server_door();
    remove_server_door();  // a second time finds nothing and stays quiet
    EXPECT_EQ(listed_pids(), (std::vector<std::uint32_t>{1}));
}

TEST_F(Doors, PruneRemovesEndedAndReusedPids) {
    const auto own = static_cast<std::uint32_t>(::getpid());

    // A process that has ended and been reaped.
    auto child = base::ChildProcess::spawn({"true"});
    ASSERT_TRUE(child.has_value()) << child.error().message;
    const auto ended = static_cast<std::uint32_t>(child->pid());
    // Waiting reaps the child. Until then an ended process still holds its pid and could pass for
    // a running one.
    ASSERT_TRUE(child->wait());

    ASSERT_TRUE(write_server_door({own, 1, std::nullopt}));
    put("server-" + std::to_string(ended) + ".json", R"({"pid":)" + std::to_string(ended) + R"(,"port":2})");
    // No process can have this pid, as it is above 2147483647, the largest signed 32-bit pid.
    // Neither it nor pid 0 below may be taken for a live server.
    put("server-4000000000.json", R"({"pid":4000000000,"port":3})");
    put("server-0.json", R"({"pid":0,"port":4})");
    // pid 1 exists (and may belong to another user) and started long before its door.
    put("server-1.json", R"({"pid":1,"port":5})");
    // Our pid again, but the door predates our process: the pid was reused.
    put("server-99.json", R"({"pid":)" + std::to_string(own) + R"(,"port":6})");
    // Thirty years back is earlier than this process can have started. Two doors now name the same
    // live pid, so only the file's age tells the stale one from the one written above.
    fs::last_write_time(dir() / "server-99.json", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));

    prune_dead_doors();

    std::vector<fs::path> left;
    for (const auto& [path, door] : list_doors()) left.push_back(path.filename());
    // Pid 1 comes first because the list is sorted by pid; file names are compared since the two
    // doors kept differ in who wrote them.
    EXPECT_EQ(left, (std::vector<fs::path>{"server-1.json", "server-" + std::to_string(own) + ".json"}));
}

}  // namespace
}  // namespace quorvane::core
