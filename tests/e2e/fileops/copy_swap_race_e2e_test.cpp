// A copy while the copied file, or a folder or a file inside the copied
// folder, is swapped again and again with a link to something outside the
// project (renameat2 with RENAME_EXCHANGE): the copy holds the link as a
// link or the project's own entry, never a byte of the outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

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

constexpr std::string_view kOutsideMark = "the outside file's bytes";
constexpr int kCopies = 250;

// Regular files below `folder` (links never followed) that hold the outside's bytes.
int outside_copies(const fs::path& folder) {
    int found = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink() && it->is_regular_file() &&
            quorvane::testing::read_file(it->path()).find(kOutsideMark) != std::string::npos)
            ++found;
    }
    return found;
}

TEST(CopySwapRaceE2E, ACopyTakesNothingFromOutsideWhileAnEntryIsSwappedForALink) {
    struct Case {
        const char* src;      // what is copied
        const char* swapped;  // below tree/, exchanged with <swapped>.link
        const char* outside;  // what the link leads to, below the outside folder
    };
    const Case cases[] = {
        {"tree", "sub", "folder"},
        {"tree", "sub/f.txt", "folder/f.txt"},
        {"tree/sub/f.txt", "sub/f.txt", "folder/f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + ", " + c.swapped + " swapped");
        World world;
        Server server{world};
        net::HttpClient client;
        quorvane::testing::TempDir projects, outside;
        const fs::path project = fs::canonical(projects.path());
        write_file(project / "tree" / "sub" / "f.txt", "inside");
        write_file(project / "tree" / "top.txt", "inside");
        write_file(outside.path() / "folder" / "f.txt", kOutsideMark);
        const fs::path real = project / "tree" / c.swapped;
        const fs::path link = real.string() + ".link";
        fs::create_symlink(outside.path() / c.outside, link);
        auto opened = server.send({.method = "POST",
                                   .path = "/api/projects/open",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = Json{{"path", project.string()}}.dump()});
        ASSERT_EQ(opened.status, 200) << opened.body;

        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::thread swapper([&] {
            while (!stop.load() || swaps % 2 != 0) {
                if (::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
            }
        });
        int copied = 0;
        for (int i = 0; i < kCopies; ++i) {
            auto answer = server.send({.method = "POST",
                                       .path = "/api/files/copy",
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = Json{{"src", c.src}, {"destDir", "copies"}}.dump()},
                                      &client);
            if (answer.status == 200) ++copied;
        }
        stop = true;
        swapper.join();
        EXPECT_EQ(outside_copies(project / "copies"), 0) << copied << " copies, " << swaps << " swaps";
        EXPECT_GT(copied, 0);
        EXPECT_GT(swaps.load(), kCopies);
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
