/*
 * Tests deleting and moving in a temporary workspace, by the JSON answer and by what is left on
 * disk. Both tools work through a list and report each path as done or failed, so one failure does
 * not hold up the rest. Both act on a link itself, not on what it points to, and both refuse the
 * workspace root. Deleting can also run dry, while moving has to settle whether the destination is
 * a new name or a folder to move into.
 */
#include <quorvane/agent_tools/filesystem/delete_path.hpp>
#include <quorvane/agent_tools/filesystem/move_path.hpp>

#include <gtest/gtest.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

class DeleteMove : public test_support::Workspace {
protected:
    std::string at(const std::string& rel) const { return (root() / rel).string(); }
    // An expected failure entry; the caller passes the path as the tool should print it, absolute
    // unless it was refused at the boundary.
    static nlohmann::json failed(const std::string& path, const std::string& error) {
        return {{"error", error}, {"path", path}};
    }
    DeleteTool delete_{nullptr};
    MovePathTool move_{nullptr};
};

// An empty folder is deleted without force, a filled one only with it. The failures in the middle
// of the list do not keep "empty", the last path, from being deleted.
TEST_F(DeleteMove, DeletePathByPath) {
    dir_.write("a.txt", "a");
    dir_.write("full/x.txt", "x");
    dir_.write("tree/sub/y.txt", "y");
    make_dir("empty");
    const auto answer = ok(delete_, {{"paths", {"a.txt", "../x", "missing", "full", "empty"}}});
    EXPECT_EQ(
        answer,
        (nlohmann::json{{"deleted", {at("a.txt"), at("empty")}},
                        {"dry_run", false},
                        {"failed",
                         {failed("../x", "Invalid argument: Path escapes the workspace boundary: ../x"),
                          failed(at("missing"), "Path does not exist"), failed(at("full"), "Directory not empty")}}}));
    EXPECT_TRUE(stdfs::exists(root() / "full/x.txt"));

    // force removes the folders with everything below them, here down to tree/sub/y.txt.
    EXPECT_EQ(ok(delete_, {{"paths", {"full", "tree"}}, {"force", true}})["deleted"],
              (nlohmann::json{at("full"), at("tree")}));
    EXPECT_FALSE(stdfs::exists(root() / "tree"));
    // An empty list is a valid call that does nothing, whereas the move tool refuses empty
    // sources.
    EXPECT_EQ(ok(delete_, {{"paths", nlohmann::json::array()}}),
              (nlohmann::json{
                  {"deleted", nlohmann::json::array()}, {"dry_run", false}, {"failed", nlohmann::json::array()}}));
}

// A dry run checks that a path exists but not that a folder is empty: full is listed without
// force, though a real call would report it as not empty. The deleted list then means what would
// be tried, and dry_run in the answer tells the two apart.
TEST_F(DeleteMove, DryRunListsWithoutDeleting) {
    dir_.write("full/x.txt", "x");
    const auto answer = ok(delete_, {{"paths", {"full", "nope"}}, {"dry_run", true}});
    EXPECT_EQ(answer["deleted"], (nlohmann::json{at("full")}));
    EXPECT_EQ(answer["dry_run"], true);
    EXPECT_EQ(answer["failed"], (nlohmann::json{failed(at("nope"), "Path does not exist")}));
    EXPECT_TRUE(stdfs::exists(root() / "full/x.txt"));
}

// Deleting a link must leave its target alone, whether the link is named directly or met inside a
// tree being removed. The roots are refused even with force.
TEST_F(DeleteMove, LinksGoThemselvesAndRootsStay) {
    dir_.write("kept/inside.txt", "i");
    stdfs::create_directory_symlink(root() / "kept", root() / "link-to-dir");
    // The target does not exist, so a check that follows links would report this path as missing
    // instead of deleting the link.
    stdfs::create_symlink(root() / "gone", root() / "dangling");
    dir_.write("tree/file.txt", "f");
    stdfs::create_directory_symlink(root() / "kept", root() / "tree/link-in-tree");
    make_dir("second");
    // An extra root is protected just like the main one, and with the same message.
    context_.extra_root = root() / "second";

    // "." and the absolute root are two spellings of one folder, so the answer holds two equal
    // failures for it.
    const auto answer =
        ok(delete_, {{"paths", {"link-to-dir", "dangling", "tree", ".", root().string(), "second"}}, {"force", true}});
    EXPECT_EQ(answer["deleted"], (nlohmann::json{at("link-to-dir"), at("dangling"), at("tree")}));
    EXPECT_EQ(answer["failed"], (nlohmann::json{failed(root().string(), "the workspace root cannot be deleted"),
                                                failed(root().string(), "the workspace root cannot be deleted"),
                                                failed(at("second"), "the workspace root cannot be deleted")}));
    EXPECT_EQ(dir_.read("kept/inside.txt"), "i");  // never reached through a link
    // kept still exists, so the link itself has to be looked at; symlink_status does that without
    // following it.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root() / "link-to-dir")));
    EXPECT_TRUE(stdfs::is_directory(root() / "second"));
}

// A destination that does not exist becomes the new name, with its parents created; an existing
// folder takes the sources in under their own names.
TEST_F(DeleteMove, MoveRenamesOrMovesInto) {
    dir_.write("a.txt", "a");
    dir_.write("src/lib.rs", "l");
    make_dir("dest");
    EXPECT_EQ(ok(move_, {{"sources", {"a.txt"}}, {"destination", "deep/new/b.txt"}}),
              (nlohmann::json{{"failed", nlohmann::json::array()},
                              {"moved", {{{"from", at("a.txt")}, {"to", at("deep/new/b.txt")}}}}}));
    EXPECT_EQ(dir_.read("deep/new/b.txt"), "a");

    // dest is both a source and the destination. Its target would be dest/dest, inside itself,
    // which the system's rename refuses. The other sources are moved all the same.
    const auto into = ok(move_, {{"sources", {"src", "deep/new/b.txt", "missing", "dest"}}, {"destination", "dest"}});
    EXPECT_EQ(into["moved"], (nlohmann::json{{{"from", at("src")}, {"to", at("dest/src")}},
                                             {{"from", at("deep/new/b.txt")}, {"to", at("dest/b.txt")}}}));
    EXPECT_EQ(into["failed"], (nlohmann::json{failed(at("missing"), "Source does not exist"),
                                              failed(at("dest"), "rename failed: Invalid argument")}));
    EXPECT_EQ(dir_.read("dest/src/lib.rs"), "l");

    // Several sources cannot share one new name, so a missing destination is refused before
    // anything moves; the check on dest/b.txt below confirms that.
    EXPECT_EQ(error(move_, {{"sources", {"dest/b.txt", "dest/src"}}, {"destination", "nowhere"}}),
              "Invalid argument: destination must be an existing directory when moving multiple sources");
    EXPECT_EQ(error(move_, {{"sources", nlohmann::json::array()}, {"destination", "x"}}),
              "Invalid argument: sources must not be empty");
    EXPECT_TRUE(stdfs::exists(root() / "dest/b.txt"));
}

// An existing target is kept unless overwrite is given, and some moves are refused even then,
// because replacing the target would destroy the source.
TEST_F(DeleteMove, MoveOntoExistingTargets) {
    dir_.write("a.txt", "new");
    dir_.write("b.txt", "old");
    auto answer = ok(move_, {{"sources", {"a.txt"}}, {"destination", "b.txt"}});
    EXPECT_EQ(answer["failed"], (nlohmann::json{failed(at("a.txt"), "Target already exists: " + at("b.txt") +
                                                                        " (use overwrite: true to replace)")}));
    answer = ok(move_, {{"sources", {"a.txt"}}, {"destination", "b.txt"}, {"overwrite", true}});
    EXPECT_EQ(answer["moved"].size(), 1u);
    EXPECT_EQ(dir_.read("b.txt"), "new");
    EXPECT_FALSE(stdfs::exists(root() / "a.txt"));

    // The two spellings differ only by "./", so they must be compared after normalising.
    answer = ok(move_, {{"sources", {"b.txt"}}, {"destination", "./b.txt"}});
    EXPECT_EQ(answer["failed"], (nlohmann::json{failed(at("b.txt"), "source and target are the same path")}));

    // Replacing a folder that holds the source would take the source with it.
    dir_.write("d/d/keep.txt", "k");
    // The destination "." exists, so the target is d in the root, the very folder that contains
    // d/d. overwrite does not lift this refusal.
    answer = ok(move_, {{"sources", {"d/d"}}, {"destination", "."}, {"overwrite", true}});
    EXPECT_EQ(answer["failed"], (nlohmann::json{failed(at("d/d"), "target holds the source: " + at("d"))}));
    EXPECT_EQ(dir_.read("d/d/keep.txt"), "k");

    answer = ok(move_, {{"sources", {"."}}, {"destination", "d"}});
    EXPECT_EQ(answer["failed"], (nlohmann::json{failed(root().string(), "the workspace root cannot be moved")}));
}

// The link is renamed as a link, and real.txt stays where it was with its content unchanged.
TEST_F(DeleteMove, MovesALinkItself) {
    dir_.write("real.txt", "r");
    stdfs::create_symlink("real.txt", root() / "alias.txt");
    ok(move_, {{"sources", {"alias.txt"}}, {"destination", "renamed.txt"}});
    EXPECT_TRUE(stdfs::is_symlink(root() / "renamed.txt"));
    EXPECT_EQ(dir_.read("real.txt"), "r");
}

}  // namespace
}  // namespace quorvane::agent_tools
