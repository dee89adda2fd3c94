/*
 * Tests how a repository's remote URL is found by reading git's files. Each test lays out a small
 * folder tree, calls read_git_remote on the working folder, and compares the URL or its absence.
 * The path leads from .git, a folder or a pointer file, to the config, then to the chosen remote,
 * and last through the removal of user info, which is also tested alone.
 */
#include "quorvane/core/services/git_remote.hpp"

#include <gtest/gtest.h>

#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::core {
namespace {

using quorvane::testing::TempDir;

// The folder lives only for this call; the result is a string of its own, so it stays valid
// afterwards.
std::optional<std::string> remote_of_config(const std::string& config) {
    TempDir dir;
    dir.write("repo/.git/config", config);
    return read_git_remote(dir / "repo");
}

TEST(GitRemote, PicksOriginElseFirstRemote) {
    struct Case {
        const char* name;
        const char* config;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"origin after upstream",
         "[core]\n\tbare = false\n[remote \"upstream\"]\n\turl = https://up.example/u.git\n"
         "[remote \"origin\"]\n\turl = https://host.example/o.git\n",
         "https://host.example/o.git"},
        {"first remote without origin",
         "[remote \"a\"]\n\turl = git@a.example:x/a.git\n[remote \"b\"]\n\turl = https://b.example/b.git\n",
         "git@a.example:x/a.git"},
        {"user and password removed", "[remote \"origin\"]\n\turl = https://u:p@host/x.git\n", "https://host/x.git"},
        {"ssh user removed, URL key and quotes",
         "[remote \"origin\"]\r\n  URL = \"ssh://git@host.example:22/x.git\"\r\n", "ssh://host.example:22/x.git"},
        {"last @ of the host part", "[remote \"origin\"]\nurl = https://a@b:c@host/p@q.git\n", "https://host/p@q.git"},
        {"short form unchanged", "[remote \"origin\"]\nurl = alice@host.example:team/x.git\n",
         "alice@host.example:team/x.git"},
        {"capital R is no remote", "[Remote \"origin\"]\nurl = https://x.example/r.git\n", std::nullopt},
        {"nameless remote counts only as first", "[remote]\nurl = https://nameless.example/n.git\n",
         "https://nameless.example/n.git"},
        {"other section ends the remote", "[remote \"origin\"]\n[branch \"main\"]\nurl = https://no.example/x.git\n",
         std::nullopt},
        {"first url of origin wins",
         "[remote \"origin\"]\nurl = https://one.example/1.git\nurl = https://two.example/2.git\n",
         "https://one.example/1.git"},
        {"no url", "[remote \"origin\"]\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remote_of_config(c.config), c.expected) << c.name;
    }
}

TEST(GitRemote, FollowsWorktreePointerAndCommonDir) {
    TempDir dir;
    dir.write("main/.git/config", "[remote \"origin\"]\n\turl = https://host.example/shared.git\n");
    // The path is relative to the folder holding this file: two levels up from
    // main/.git/worktrees/feature is main/.git, where the shared config lies. The worktree's own
    // folder has no config.
    dir.write("main/.git/worktrees/feature/commondir", "../..\n");
    // A relative gitdir starts from the folder that holds the .git file, here feature, not from
    // the current directory of the process.
    dir.write("feature/.git", "gitdir: ../main/.git/worktrees/feature\n");
    EXPECT_EQ(read_git_remote(dir / "feature"), "https://host.example/shared.git");

    // An absolute gitdir is used as it is.
    dir.write("other/.git", "gitdir: " + (dir / "main/.git").string() + "\n");
    EXPECT_EQ(read_git_remote(dir / "other"), "https://host.example/shared.git");

    // A .git file without the "gitdir:" prefix leads nowhere; the answer is no remote, not an
    // error.
    dir.write("broken/.git", "not a pointer\n");
    EXPECT_EQ(read_git_remote(dir / "broken"), std::nullopt);
}

TEST(GitRemote, NothingWithoutARepository) {
    TempDir dir;
    dir.write("plain/file.txt", "x");
    EXPECT_EQ(read_git_remote(dir / "plain"), std::nullopt);
    // Here .git is a real folder but has no config, which must end the same way as having no .git
    // at all.
    dir.write("noconfig/.git/HEAD", "ref: refs/heads/main\n");
    EXPECT_EQ(read_git_remote(dir / "noconfig"), std::nullopt);
    EXPECT_EQ(read_git_remote(dir / "missing"), std::nullopt);
}

TEST(GitRemote, StripsUserInfo) {
    EXPECT_EQ(strip_url_user_info("https://u:p@host/x.git"), "https://host/x.git");
    EXPECT_EQ(strip_url_user_info("https://host"), "https://host");
    // Without a path the host part runs to the end of the text, so the @ must be found with no
    // slash after it.
    EXPECT_EQ(strip_url_user_info("https://tok@host"), "https://host");
    // The short form has no scheme, and its user is part of the address that ssh needs, so it is
    // kept.
    EXPECT_EQ(strip_url_user_info("git@host:x.git"), "git@host:x.git");
}

}  // namespace
}  // namespace quorvane::core
