// Paths below a held folder, by the kernel (openat2) and by the walk that
// stands in for it: links that stay inside are followed, absolute ones too;
// whatever leads out is EXDEV; nothing is made outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "quorvane/server/common/contained_folder.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// pread reads from offset 0 without moving the descriptor's position. At most 64 bytes come back,
// ample for the texts here, and an error gives an empty string.
std::string read_fd(int fd) {
    std::string out(64, '\0');
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

struct Case {
    std::string path;
    std::variant<std::string, int> answer;  // the content read, or the errno
    // When false, a link as the last part of the path is refused instead of followed.
    bool follow_last = true;
};

// Runs each test with both resolvers: parameter false leaves the kernel way on, true forces the
// walk. Both must give the same answers, down to the errno.
class ContainedFolderTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        resolve_by_walk_only(GetParam());
        // Canonical paths matter because absolute links are made from them and must name the root
        // by its real path, even if the temporary folder is itself reached through a link.
        root = fs::canonical(root_dir.path());
        away = fs::canonical(away_dir.path());
        write(root / "in.txt", "in");
        write(away / "secret.txt", "secret");
        fs::create_directories(root / "sub");
        // Resolved from "sub", the folder holding the link, so its ".." leads to the root and
        // stays inside.
        fs::create_symlink("../in.txt", root / "sub" / "rel_in.txt");
        fs::create_symlink(root / "in.txt", root / "sub" / "abs_in.txt");
        fs::create_symlink(away / "secret.txt", root / "abs_out.txt");
        fs::create_symlink(fs::relative(away / "secret.txt", root), root / "rel_out.txt");
        fs::create_symlink("sub", root / "dir_link");
        fs::create_symlink(root / "sub", root / "dir_abs");
        fs::create_symlink(away, root / "out_dir");
        fs::create_symlink("nothing-here", root / "dangling");
        // Two links that point at each other, so resolving either must end in ELOOP.
        fs::create_symlink("loop_b", root / "loop_a");
        fs::create_symlink("loop_a", root / "loop_b");
        ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    }
    // The switch outlives the fixture object, so it is put back for whatever test runs next in
    // this process.
    void TearDown() override { resolve_by_walk_only(false); }

    quorvane::testing::TempDir root_dir;
    quorvane::testing::TempDir away_dir;
    fs::path root;
    fs::path away;
};

TEST_P(ContainedFolderTest, LinksThatStayInsideOpenAndNoneThatLeave) {
    auto folder = ContainedFolder::open(root);
    ASSERT_TRUE(folder);
    // A ".." is fine while it stays below the root, as in "sub/../in.txt", but climbing above it
    // is EXDEV. A link that leaves gives EXDEV, a missing target ENOENT, and a file used as a
    // folder ENOTDIR. The last row opens an inside link without following it, which is ELOOP
    // although its target would be allowed.
    const Case cases[] = {
        {"in.txt", "in"},
        {"sub/rel_in.txt", "in"},
        {"sub/abs_in.txt", "in"},
        {"dir_link/rel_in.txt", "in"},
        {"dir_abs/abs_in.txt", "in"},
        {"sub/../in.txt", "in"},
        {"abs_out.txt", EXDEV},
        {"rel_out.txt", EXDEV},
        {"out_dir/secret.txt", EXDEV},
        {"../" + away.filename().string() + "/secret.txt", EXDEV},
        {"dangling", ENOENT},
        {"sub/missing.txt", ENOENT},
        {"in.txt/below", ENOTDIR},
        {"loop_a", ELOOP},
        {"sub/abs_in.txt", ELOOP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto opened = (*folder)->open(c.path, O_RDONLY | O_NONBLOCK, 0, c.follow_last);
        if (const auto* text = std::get_if<std::string>(&c.answer)) {
            ASSERT_TRUE(opened) << std::strerror(opened.error());
            EXPECT_EQ(read_fd(opened->get()), *text);
            // Whatever links the path went through, the handle is reported at its real place:
            // "dir_abs/abs_in.txt" also ends at "in.txt".
            EXPECT_EQ((*folder)->relative_of(opened->get()), fs::path("in.txt"));
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), std::get<int>(c.answer)) << std::strerror(opened.error());
        }
    }
    // A FIFO opens without waiting (the caller refuses it by its type).
    auto pipe = (*folder)->open("pipe", O_RDONLY | O_NONBLOCK);
    // Without O_NONBLOCK, opening a FIFO for reading would block until a writer came, and the test
    // would hang.
    ASSERT_TRUE(pipe);
    struct stat st {};
    ASSERT_EQ(::fstat(pipe->get(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_P(ContainedFolderTest, FoldersAreMadeOnlyInside) {
    auto folder = ContainedFolder::open(root);
    ASSERT_TRUE(folder);
    // Missing parents are made along the way, and the handle returned is that of the last folder,
    // "deeper".
    auto made = (*folder)->make_folders("new/deeper");
    ASSERT_TRUE(made) << std::strerror(made.error());
    EXPECT_TRUE(fs::is_directory(root / "new" / "deeper"));
    EXPECT_EQ((*folder)->relative_of(made->get()), fs::path("new/deeper"));
    // The link leads to "sub" inside the root, so the new folder appears there.
    auto through_link = (*folder)->make_folders("dir_abs/made");
    ASSERT_TRUE(through_link);
    EXPECT_TRUE(fs::is_directory(root / "sub" / "made"));
    auto outside = (*folder)->make_folders("out_dir/new/deeper");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), EXDEV);
    // The refusal must come before anything is created, so not even the first missing folder may
    // exist outside.
    EXPECT_FALSE(fs::exists(away / "new"));
}

TEST_P(ContainedFolderTest, AProjectRootIsHeldOnceAndOpenedAgainWhenReplaced) {
    auto first = ContainedFolder::project(root);
    auto again = ContainedFolder::project(root);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->get(), again->get());
    // The path now names a different folder, while the first handle still refers to the one moved
    // aside.
    fs::rename(root, root.string() + ".old");
    fs::create_directories(root);
    write(root / "in.txt", "new");
    auto replaced = ContainedFolder::project(root);
    ASSERT_TRUE(replaced);
    // The first handle is still open here, so its descriptor number cannot have been reused and a
    // different number does mean a new opening.
    EXPECT_NE(replaced->get(), first->get());
    auto opened = (*replaced)->open("in.txt", O_RDONLY);
    ASSERT_TRUE(opened);
    EXPECT_EQ(read_fd(opened->get()), "new");
    // Puts the original folder back under its name. The new one has to go first, since a folder
    // can't be renamed over one that has files in it.
    fs::remove_all(root);
    fs::rename(root.string() + ".old", root);
}

// The generator turns the parameter into a readable suffix, so a failure names the resolver,
// "Kernel" or "Walk", at once.
INSTANTIATE_TEST_SUITE_P(KernelAndWalk, ContainedFolderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Kernel"; });

}  // namespace
}  // namespace quorvane::server
