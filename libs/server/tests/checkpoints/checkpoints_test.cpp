// The checkpoint repository on real folders: where it lives, snapshots,
// unchanged trees, diffs, restores and their safety snapshots, ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane/server/checkpoints/checkpoints.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;

// Every test starts with the same three source files and no repository; the first call that needs
// one creates it below the redirected HOME. The helpers record a failure and return an empty
// value, so a test goes on after a failed call.
class Checkpoints : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the temporary folder exists at this point, and canonical would fail on proj itself.
        root = fs::canonical(dir.path()) / "proj";
        write("README.md", "# shop\n");
        write("src/main.ts", "export const a = 1;\n");
        write("src/util/math.ts", "export const b = 2;\n");
    }

    // Replaces the whole file and creates its parent folders first, since a stream does not.
    // Binary mode keeps line ends as written, so later comparisons can be exact.
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary | std::ios::trunc) << text;
    }

    // Derived from the project root on each call; the path can be asked for whether or not the
    // repository exists yet.
    fs::path repo_dir() const { return *checkpoint_repo_dir(root); }

    CheckpointCreated take(const std::string& label = "checkpoint", const std::string& kind = "manual") {
        auto made = checkpoints_create(root, CheckpointMeta{.label = label, .kind = kind});
        EXPECT_TRUE(made) << (made ? "" : made.error().message());
        return made ? *made : CheckpointCreated{};
    }

    std::vector<CheckpointChange> diff(const std::string& id) {
        auto changes = checkpoints_diff(root, id);
        EXPECT_TRUE(changes) << (changes ? "" : changes.error().message());
        if (!changes) return {};
        // Sorted by path so that tests can compare with a fixed list without relying on the order
        // of the answer.
        std::sort(changes->begin(), changes->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        return *changes;
    }

    std::vector<CheckpointSummary> list(std::size_t limit = 50) {
        auto listed = checkpoints_list(root, limit);
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().message());
        return listed ? *listed : std::vector<CheckpointSummary>{};
    }

    // Must stay ahead of home, whose initializer reads its path; being declared first, it is also
    // destroyed last.
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", (dir.path() / "home").string()};
    fs::path root;
};

TEST_F(Checkpoints, FirstListCreatesABareRepositoryInTheWorkspaceFolderAndAnswersNothing) {
    // Listing is enough to create the repository, and a new one answers with an empty list, not an
    // error.
    EXPECT_TRUE(list().empty());
    const fs::path repo = repo_dir();
    EXPECT_EQ(repo.filename(), "checkpoints");
    // Between WORKSPACE and checkpoints lies one more folder, which is why two parents are taken.
    EXPECT_EQ(repo.parent_path().parent_path().filename(), "WORKSPACE");
    // HEAD directly in the folder is the layout of a bare repository; an ordinary one would have
    // it below .git.
    EXPECT_TRUE(fs::is_regular_file(repo / "HEAD"));
    EXPECT_FALSE(fs::exists(repo / ".git")) << "bare";
    EXPECT_EQ(read_file(repo / "info" / "exclude"), checkpoint_ignore_defaults(false));
    EXPECT_FALSE(fs::exists(root / ".git")) << "nothing is written into the project";
    // The project path is not recorded in the configuration, so the repository does not name its
    // work tree there.
    EXPECT_EQ(read_file(repo / "config").find("worktree"), std::string::npos);
    EXPECT_TRUE(list(0).empty());
}

TEST_F(Checkpoints, TakingStoresTheTreeOnceAndAnUnchangedTreeAnswersTheSameCheckpoint) {
    write("node_modules/lib/index.js", "ignored\n");
    // The ignore entries without a leading slash apply at any depth, so a target folder inside
    // another folder is left out too.
    write("deep/target/out.bin", "ignored at any depth\n");
    auto first = take();
    EXPECT_FALSE(first.unchanged);
    EXPECT_TRUE(is_checkpoint_id(first.checkpoint.id));
    EXPECT_EQ(first.checkpoint.label, "checkpoint");
    EXPECT_EQ(first.checkpoint.kind, "manual");
    // README.md, src/main.ts and src/util/math.ts.
    EXPECT_EQ(first.checkpoint.files_changed, 3u) << "the first counts every stored file, ignored ones excluded";
    // Git stores commit times in whole seconds, so the value in milliseconds is always a multiple
    // of 1000.
    EXPECT_EQ(first.checkpoint.created_at % 1000, 0);
    EXPECT_FALSE(first.checkpoint.conversation_id || first.checkpoint.turn_id || first.checkpoint.restored_from);

    // Only the tree decides whether a checkpoint is new. The other label and kind are dropped and
    // do not update the existing one.
    auto again = take("other label", "other kind");
    EXPECT_TRUE(again.unchanged);
    EXPECT_EQ(again.checkpoint, first.checkpoint) << "the existing checkpoint, with its own label and kind";

    write("src/main.ts", "export const a = 2;\n");
    auto meta = CheckpointMeta{.label = "agent turn", .kind = "agent", .conversation_id = "c1", .turn_id = "t1"};
    auto second = checkpoints_create(root, meta);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->unchanged);
    // Counted against the checkpoint before it, and only src/main.ts differs.
    EXPECT_EQ(second->checkpoint.files_changed, 1u);

    auto listed = list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], second->checkpoint) << "newest first";
    // The ids are read back from the commit, which shows that they were stored and not merely
    // echoed in the reply.
    EXPECT_EQ(listed[0].conversation_id, "c1");
    EXPECT_EQ(listed[0].turn_id, "t1");
    EXPECT_EQ(listed[1], first.checkpoint);
    EXPECT_EQ(list(1).size(), 1u);
}

TEST_F(Checkpoints, DiffTellsWhatARestoreWouldDoToEachFile) {
    auto base = take();
    EXPECT_TRUE(diff(base.checkpoint.id).empty());
    // Each change after the checkpoint stands for one kind of action, and the ignored file at the
    // end must not show up.
    write("new.txt", "added after\n");
    write("fresh/dir/nested.txt", "untracked folder\n");
    write("src/main.ts", "changed\n");
    fs::remove(root / "src/util/math.ts");
    write("node_modules/x.js", "ignored\n");
    // Actions are named from the restore's side, so they look reversed: a file added since the
    // checkpoint is a Delete, a file removed since is a Create. A new folder is listed by its
    // files, not as one entry.
    EXPECT_EQ(diff(base.checkpoint.id), (std::vector<CheckpointChange>{
                                            {"fresh/dir/nested.txt", CheckpointAction::Delete},
                                            {"new.txt", CheckpointAction::Delete},
                                            {"src/main.ts", CheckpointAction::Overwrite},
                                            {"src/util/math.ts", CheckpointAction::Create},
                                        }));
    EXPECT_EQ(list().size(), 1u) << "a diff writes nothing";
}

TEST_F(Checkpoints, RestoreBringsTheTreeBackAfterASafetySnapshotAndLeavesIgnoredFilesAlone) {
    auto base = take();
    write("new.txt", "added after\n");
    write("src/main.ts", "changed\n");
    fs::remove(root / "src/util/math.ts");
    write("node_modules/keep.js", "ignored, untouched\n");

    auto restored = checkpoints_restore(root, base.checkpoint.id);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(restored->restored_to, base.checkpoint.id);
    // One file deleted, one overwritten and one created again; the ignored file is not counted.
    EXPECT_EQ(restored->files_changed, 3u);
    // The label carries the first eight digits of the id for people to read; the full id is in
    // restored_from.
    EXPECT_EQ(restored->checkpoint.label, "restore " + base.checkpoint.id.substr(0, 8));
    EXPECT_EQ(restored->checkpoint.kind, "restore");
    EXPECT_EQ(restored->checkpoint.restored_from, base.checkpoint.id);

    EXPECT_FALSE(fs::exists(root / "new.txt"));
    EXPECT_EQ(read_file(root / "src/main.ts"), "export const a = 1;\n");
    EXPECT_EQ(read_file(root / "src/util/math.ts"), "export const b = 2;\n");
    // It was written after the checkpoint, yet it is not removed, because a restore deals only
    // with files that are not ignored.
    EXPECT_EQ(read_file(root / "node_modules/keep.js"), "ignored, untouched\n");
    EXPECT_TRUE(diff(base.checkpoint.id).empty());

    auto listed = list();
    ASSERT_EQ(listed.size(), 3u) << "history only grows: base, pre-restore, restore";
    EXPECT_EQ(listed[0], restored->checkpoint);
    EXPECT_EQ(listed[1].label, "pre-restore");
    EXPECT_EQ(listed[1].kind, "pre-restore");
    // The snapshot differs from the base by the same three files that the restore then puts back.
    EXPECT_EQ(listed[1].files_changed, 3u);
    EXPECT_EQ(listed[2], base.checkpoint);

    // The pre-restore snapshot holds the state from before: restoring it
    // brings the later work back.
    auto back = checkpoints_restore(root, listed[1].id);
    ASSERT_TRUE(back) << back.error().message();
    // This is the undo path: a restore can be reversed by restoring the snapshot taken just before
    // it, including the deletion of math.ts.
    EXPECT_EQ(read_file(root / "new.txt"), "added after\n");
    EXPECT_FALSE(fs::exists(root / "src/util/math.ts"));
}

TEST_F(Checkpoints, RestoringWhatIsAlreadyThereMakesNoCommitOrOnlyTheSafetyOne) {
    auto base = take();
    // The latest checkpoint with nothing changed: no commit, 0 files.
    auto same = checkpoints_restore(root, base.checkpoint.id);
    ASSERT_TRUE(same) << same.error().message();
    // With the tree equal to both the latest checkpoint and the wanted one, the answer is the
    // existing checkpoint and the history stays at one entry.
    EXPECT_EQ(same->files_changed, 0u);
    EXPECT_EQ(same->checkpoint, base.checkpoint);
    EXPECT_EQ(list().size(), 1u);

    // An older checkpoint whose tree equals the work tree while HEAD differs:
    // only the safety commit, which then stands for the restored state.
    write("later.txt", "x\n");
    // Makes the latest checkpoint contain later.txt. Removing the file afterwards leaves the work
    // tree equal to the base but different from the latest checkpoint.
    auto later = take("later");
    fs::remove(root / "later.txt");
    auto older = checkpoints_restore(root, base.checkpoint.id);
    ASSERT_TRUE(older) << older.error().message();
    // No file had to change, yet the safety snapshot was needed because the work tree was not the
    // latest checkpoint. That snapshot already has the wanted tree, so no restore commit follows.
    EXPECT_EQ(older->files_changed, 0u);
    EXPECT_EQ(older->restored_to, base.checkpoint.id);
    EXPECT_EQ(older->checkpoint.kind, "pre-restore");
    auto listed = list();
    ASSERT_EQ(listed.size(), 3u);
    // The list holds the safety snapshot, the later checkpoint and the base, in that order.
    EXPECT_EQ(listed[1].id, later.checkpoint.id);
}

TEST_F(Checkpoints, OnlyAFullLowercaseIdIsLookedUpAndOneThatNamesNoCheckpointIsNotFound) {
    auto base = take();
    // An uncommitted change that must survive all the refusals below; it is checked again after
    // the loops.
    write("src/main.ts", "changed\n");
    std::string upper = base.checkpoint.id;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    // Git itself could resolve several of these, since the base commit exists: HEAD and the
    // ten-digit prefix both point at it. They are refused by form, before any lookup, so that an
    // id means exactly one checkpoint.
    for (std::string bad :
         {std::string("HEAD"), base.checkpoint.id.substr(0, 3), base.checkpoint.id.substr(0, 10), upper,
          std::string("HEAD~1"), std::string(":/checkpoint"), std::string("../../etc"), std::string("-x"),
          base.checkpoint.id.substr(0, 8) + "^", base.checkpoint.id + "0", std::string("@{1}")}) {
        auto changes = checkpoints_diff(root, bad);
        ASSERT_FALSE(changes) << bad;
        EXPECT_EQ(changes.error().kind(), ApiErrorKind::BadRequest);
        EXPECT_EQ(changes.error().message(), "Checkpoint error: \"" + bad + "\" is not a checkpoint id");
        // The restore must apply the same rule as the diff, since it is the call that changes
        // files.
        auto restored = checkpoints_restore(root, bad);
        ASSERT_FALSE(restored) << bad;
        EXPECT_EQ(restored.error().kind(), ApiErrorKind::BadRequest);
    }

    // A well-formed id of nothing, and one of an object that is no commit
    // (a blob of the repository): neither names a checkpoint.
    const fs::path blob = dir.path() / "blob.txt";
    std::ofstream(blob) << "not a checkpoint\n";
    // With -w the blob is really stored in the checkpoint repository. Its id is then well formed
    // and found, and can be refused only because the object is no commit. The output goes through
    // a file because std::system returns only a status.
    const std::string command = "git --git-dir='" + repo_dir().string() + "' hash-object -w '" + blob.string() +
                                "' > '" + (dir.path() / "blob-id").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string blob_id;
    // getline leaves off the newline that git prints after the id, which would otherwise make it
    // malformed.
    std::getline(std::ifstream(dir.path() / "blob-id"), blob_id);
    for (const std::string& unknown : {std::string("0123456789abcdef0123456789abcdef01234567"), blob_id}) {
        auto missing = checkpoints_diff(root, unknown);
        ASSERT_FALSE(missing) << unknown;
        EXPECT_EQ(missing.error().kind(), ApiErrorKind::NotFound);
        EXPECT_EQ(missing.error().message(), "Checkpoint error: no checkpoint has the id " + unknown);
        auto restored = checkpoints_restore(root, unknown);
        ASSERT_FALSE(restored) << unknown;
        EXPECT_EQ(restored.error().kind(), ApiErrorKind::NotFound);
    }
    // The id is checked before the safety snapshot is taken; in the other order each failed
    // restore would add a pre-restore entry.
    EXPECT_EQ(list().size(), 1u) << "a failed restore writes nothing";
    EXPECT_EQ(read_file(root / "src/main.ts"), "changed\n");

    // The refusals left the repository usable: the same checkpoint still gives a diff and can be
    // restored.
    EXPECT_EQ(diff(base.checkpoint.id), (std::vector<CheckpointChange>{{"src/main.ts", CheckpointAction::Overwrite}}));
    auto restored = checkpoints_restore(root, base.checkpoint.id);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(restored->restored_to, base.checkpoint.id);
    EXPECT_EQ(read_file(root / "src/main.ts"), "export const a = 1;\n");
}

TEST_F(Checkpoints, AnEmptyFolderIsNoRepositoryOfItsOwn) {
    auto base = take();
    // Covers an empty folder at the root and a nested one inside a folder that has files. Neither
    // may be mistaken for a nested repository, which could stop the restore.
    fs::create_directories(root / "assets");
    fs::create_directories(root / "src/empty/deeper");
    write("new.txt", "x\n");
    auto restored = checkpoints_restore(root, base.checkpoint.id);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_FALSE(fs::exists(root / "new.txt"));
    EXPECT_EQ(read_file(root / "src/main.ts"), "export const a = 1;\n");
    // An empty folder taken into a checkpoint does not stop a later one either.
    fs::create_directories(root / "assets");
    auto with_empty = take("with an empty folder");
    write("other.txt", "y\n");
    // Only success matters here, together with other.txt being gone; whether the empty folder
    // itself survives is not asked.
    ASSERT_TRUE(checkpoints_restore(root, with_empty.checkpoint.id));
    EXPECT_FALSE(fs::exists(root / "other.txt"));
}

TEST_F(Checkpoints, TheProjectsOwnRepositoryIsNeitherStoredNorTouched) {
    // Only two files in a .git folder, not a working repository, so the folder has to be left out
    // by its name.
    write(".git/HEAD", "ref: refs/heads/main\n");
    write(".git/config", "[core]\n");
    write("vendor/pkg/a.go", "package pkg\n");
    auto base = take();
    // The three source files alone: neither the .git files nor the vendor folder are counted.
    EXPECT_EQ(base.checkpoint.files_changed, 3u);
    write("src/main.ts", "changed\n");
    // Changed after the checkpoint, so a restore that touched the project's own repository would
    // bring back the shorter text.
    write(".git/config", "[core]\n\tbare = false\n");
    ASSERT_TRUE(checkpoints_restore(root, base.checkpoint.id));
    EXPECT_EQ(read_file(root / ".git/config"), "[core]\n\tbare = false\n");
    EXPECT_EQ(read_file(root / ".git/HEAD"), "ref: refs/heads/main\n");
    // Being ignored, the vendor file was never stored; it must also not be deleted as something
    // the checkpoint lacks.
    EXPECT_TRUE(fs::exists(root / "vendor/pkg/a.go"));
}

TEST_F(Checkpoints, RealRepositoriesInTheProjectStayOutOfTheSnapshot) {
    // git init creates the missing folders on the way, so libs/nested needs no preparation. One
    // repository sits below the project root and one at the root itself.
    const std::string init = "git init -q " + (root / "libs/nested").string() + " && git init -q " + root.string();
    ASSERT_EQ(std::system(init.c_str()), 0);
    write("libs/nested/lib.c", "int x;\n");
    auto base = take();
    EXPECT_FALSE(base.unchanged);
    write("new.txt", "x\n");
    ASSERT_TRUE(checkpoints_restore(root, base.checkpoint.id));
    EXPECT_FALSE(fs::exists(root / "new.txt"));
    EXPECT_TRUE(fs::is_regular_file(root / "libs/nested/.git/HEAD")) << "another repository is never removed";
    // The file lies inside the nested repository, so it is left alone along with that repository's
    // .git folder.
    EXPECT_EQ(read_file(root / "libs/nested/lib.c"), "int x;\n");
    EXPECT_TRUE(fs::is_regular_file(root / ".git/HEAD"));

    // One made after the checkpoint is not listed as a removal either, and
    // restoring keeps it.
    ASSERT_EQ(std::system(("git init -q '" + (root / "later repo").string() + "'").c_str()), 0);
    write("later repo/a.txt", "a\n");
    // Without the exclusion a.txt would be listed as a Delete, and the restore would remove work
    // that belongs to another repository.
    EXPECT_TRUE(diff(base.checkpoint.id).empty());
    ASSERT_TRUE(checkpoints_restore(root, base.checkpoint.id));
    EXPECT_EQ(read_file(root / "later repo/a.txt"), "a\n");
}

TEST_F(Checkpoints, ARepositoryNoIgnoreRuleCanNameStopsTheRestoreBeforeAnythingChanges) {
    auto base = take();
    // An ignore file holds one pattern per line, so a name with a line break cannot be written as
    // one pattern.
    const fs::path odd = root / "odd\nname";
    ASSERT_EQ(std::system(("git init -q '" + odd.string() + "'").c_str()), 0);
    write("odd\nname/a.txt", "a\n");
    write("new.txt", "x\n");
    auto restored = checkpoints_restore(root, base.checkpoint.id);
    ASSERT_FALSE(restored);
    // Only part of the sentence is compared, enough to tell this refusal from any other failure.
    EXPECT_NE(restored.error().message().find("a repository of its own"), std::string::npos)
        << restored.error().message();
    EXPECT_TRUE(fs::exists(odd / ".git"));
    // new.txt would be deleted by a restore that got as far as the files, so its presence shows
    // that the refusal came first.
    EXPECT_TRUE(fs::exists(root / "new.txt"));
}

TEST_F(Checkpoints, AUnityProjectIgnoresItsGeneratedFoldersAtTheRootOnly) {
    // This file is what marks the folder as a Unity project and selects the longer ignore list
    // when the repository is created.
    write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3\n");
    write("Library/cache.bin", "generated\n");
    // Lower case on purpose, to meet the bracket pair in "/[Tt]emp/".
    write("temp/x.txt", "generated, lower case\n");
    // Has the name of an ignored folder but lies below Assets, so the pattern tied to the root
    // does not reach it.
    write("Assets/Library/script.cs", "kept: not at the root\n");
    auto made = take();
    EXPECT_EQ(read_file(repo_dir() / "info" / "exclude"), checkpoint_ignore_defaults(true));
    EXPECT_EQ(made.checkpoint.files_changed, 5u) << "README, two sources, ProjectVersion, Assets/Library/script.cs";

    // The exclude file is written once: a project that stops being a Unity
    // project keeps it.
    fs::remove_all(root / "ProjectSettings");
    // The removed folder makes the tree differ, so this call takes a real second checkpoint and
    // still leaves the exclude file as it was.
    take();
    EXPECT_EQ(read_file(repo_dir() / "info" / "exclude"), checkpoint_ignore_defaults(true));
}

TEST_F(Checkpoints, AMissingProjectFolderIsAnError) {
    fs::remove_all(root);
    auto made = checkpoints_create(root, CheckpointMeta{.label = "l", .kind = "k"});
    ASSERT_FALSE(made);
    // A missing folder counts as a failure on the server's side, not as a bad request or an
    // unknown checkpoint.
    EXPECT_EQ(made.error().kind(), ApiErrorKind::Internal);
    // The fragment shows that the detail of the underlying error is passed on in the message.
    EXPECT_NE(made.error().message().find("; class="), std::string::npos) << made.error().message();
}

// A marker left by a restore that never finished is reported until a restore
// completes or it is dismissed.
TEST_F(Checkpoints, ARestoreCutShortIsReportedUntilARestoreCompletesOrItIsDismissed) {
    // Taking a checkpoint also creates the repository folder, which mark needs, because an output
    // stream does not create folders.
    const std::string id = take().checkpoint.id;
    const RestoreCutShort left{id, id, 1700000000000};
    // Writes the marker by hand, which leaves the same state as a restore that stopped halfway,
    // without having to interrupt one.
    const auto mark = [&] { std::ofstream(restore_marker_path(repo_dir())) << restore_marker_text(left); };
    // The outer value tells whether the question could be answered, the inner one whether a marker
    // exists; no marker is a normal answer, not an error.
    EXPECT_EQ(*checkpoints_restore_cut_short(root), std::nullopt);
    mark();
    EXPECT_EQ(*checkpoints_restore_cut_short(root), left);
    // The result tells whether there was something to dismiss, so a second call gives false and
    // not an error.
    EXPECT_EQ(*checkpoints_dismiss_restore_cut_short(root), true);
    EXPECT_EQ(*checkpoints_restore_cut_short(root), std::nullopt);
    EXPECT_EQ(*checkpoints_dismiss_restore_cut_short(root), false);

    mark();
    // Gives the restore a file to remove, so it runs through its full course instead of finding
    // nothing to do.
    write("later.txt", "after\n");
    ASSERT_TRUE(checkpoints_restore(root, id));
    EXPECT_EQ(*checkpoints_restore_cut_short(root), std::nullopt) << "a completed restore clears the mark";
    // The file itself has to be gone: a marker that cannot be read still counts as a restore cut
    // short, so emptying it would not be enough.
    EXPECT_FALSE(fs::exists(restore_marker_path(repo_dir())));
}

}  // namespace
}  // namespace quorvane::server
