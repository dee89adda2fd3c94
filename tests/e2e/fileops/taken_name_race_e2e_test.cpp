// A move whose free target name another program takes meanwhile: the other
// program's file is never replaced. A racer makes and removes the very name
// the next move will look for, again and again, each time checking that the
// name still holds its own file before it removes it; the moves go on until
// the race was hit (a move answered with the taken name's conflict) or a
// file was replaced. A create raced the same way answers that conflict too,
// not a server fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::write_file;
using Json = nlohmann::json;

constexpr int kMoves = 4000;    // at most; the race is usually hit far sooner
constexpr int kHitsWanted = 3;  // conflicts or replaced files that end the run
constexpr int kCreates = 600;   // per kind of entry
constexpr std::string_view kRacerMark = "the other program's file";

std::string moved_name(int i) { return "m-" + std::to_string(i) + ".txt"; }
std::string moved_mark(int i) { return "moved file " + std::to_string(i); }

std::string read_all(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return {};
    return quorvane::testing::read_file(path);
}

class TakenNameRaceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        project = fs::canonical(projects.path());
        for (int i = 0; i < kMoves; ++i) write_file(project / "src" / moved_name(i), moved_mark(i));
        fs::create_directories(project / "dst");
        auto opened = server.send({.method = "POST",
                                   .path = "/api/projects/open",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = Json{{"path", project.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    // Makes dst/<the next move's name>, and removes it only while the name
    // still holds the file it made; a name that holds another file then
    // counts as replaced.
    void race() {
        while (!stop.load()) {
            const fs::path name = project / "dst" / moved_name(current.load());
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            (void)!::write(fd, kRacerMark.data(), kRacerMark.size());
            struct stat made {
            }, now{};
            (void)::fstat(fd, &made);
            if (::lstat(name.c_str(), &now) == 0 && now.st_ino != made.st_ino)
                ++replaced;
            else
                (void)::unlink(name.c_str());
            ::close(fd);
        }
    }

    World world;
    Server server{world};
    net::HttpClient client;
    quorvane::testing::TempDir projects;
    fs::path project;
    std::atomic<int> current{0};
    std::atomic<bool> stop{false};
    std::atomic<int> replaced{0};
};

TEST_F(TakenNameRaceE2E, AMoveNeverReplacesAFileMadeUnderItsFreeName) {
    int conflicts = 0, moved = 0, lost = 0;
    std::thread racer([&] { race(); });
    for (int i = 0; i < kMoves && conflicts + replaced.load() + lost < kHitsWanted; ++i) {
        current = i;
        auto answer = server.send({.method = "POST",
                                   .path = "/api/files/move",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = Json{{"src", "src/" + moved_name(i)}, {"destDir", "dst"}}.dump()},
                                  &client);
        if (answer.status == 409) {
            ++conflicts;
            EXPECT_EQ(Json::parse(answer.body).value("error", ""), "Already exists: " + moved_name(i));
            // Refused: the file is still where it was.
            EXPECT_EQ(read_all(project / "src" / moved_name(i)), moved_mark(i));
            continue;
        }
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status != 200) break;  // the racer is stopped below
        ++moved;
        current = -1;  // the racer leaves the moved file's name alone from now on
        const std::string path = Json::parse(answer.body)["path"].get<std::string>();
        if (read_all(project / path) != moved_mark(i)) ++lost;
    }
    stop = true;
    racer.join();
    EXPECT_EQ(replaced.load(), 0) << "the other program's file was replaced by a move";
    EXPECT_EQ(lost, 0) << "a moved file was not where its answer said";
    // The race is real only when a name was taken between the look and the move.
    EXPECT_GT(conflicts, 0) << moved << " moves, none raced";
}

TEST_F(TakenNameRaceE2E, ACreateWhoseNameIsTakenMeanwhileAnswersTheConflict) {
    for (const std::string type : {"file", "directory"}) {
        SCOPED_TRACE(type);
        fs::remove_all(project / "dst");
        fs::create_directories(project / "dst");
        current = 0;
        stop = false;
        int conflicts = 0, made = 0;
        std::thread racer([&] { race(); });
        // A conflict found by the look before the create answers alike: a
        // fixed number of creates, so the race after the look is met too.
        for (int i = 0; i < kCreates; ++i) {
            current = i;
            const std::string path = "dst/" + moved_name(i);
            auto answer = server.send({.method = "POST",
                                       .path = "/api/files/create",
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = Json{{"path", path}, {"type", type}}.dump()},
                                      &client);
            current = -1;
            EXPECT_TRUE(answer.status == 200 || answer.status == 409) << answer.status << " " << answer.body;
            if (answer.status != 200 && answer.status != 409) break;  // the racer is stopped below
            EXPECT_EQ(Json::parse(answer.body).value("error", ""),
                      answer.status == 409 ? "Already exists: " + path : "");
            (answer.status == 409 ? conflicts : made)++;
        }
        stop = true;
        racer.join();
        EXPECT_EQ(replaced.load(), 0);
        EXPECT_GT(conflicts, 0) << made << " made, none raced";
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
