/*
 * Checks the directory listing tool through its JSON answers: order, depth, caps, skip rules,
 * links and refusals. Each test builds a small tree in the workspace, runs the tool and compares
 * either the flattened entries or the exact error text. Folders come before everything else in the
 * whole answer, not per level, and each group is sorted by its full relative path. The context
 * supplies a result cap and the link policy, which tests change before a call.
 */
#include <quorvane/agent_tools/filesystem/list_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;

// Flattens an answer into strings, so one ordered match checks names, order and the folder flag
// together.
class ListDir : public test_support::Workspace {
protected:
    // "path" for files, "path/" for folders, in answer order.
    std::vector<std::string> listed(nlohmann::json args) {
        std::vector<std::string> out;
        const auto answer = ok(tool_, std::move(args));
        for (const auto& entry : answer["entries"]) {
            out.push_back(entry["path"].get<std::string>() + (entry["is_dir"].get<bool>() ? "/" : ""));
        }
        return out;
    }
    ListDirTool tool_;
};

// Compared as one serialized string, so wording, key order and defaults are all fixed; the
// adjacent literals join into a single line.
TEST_F(ListDir, DefinitionAsModelsReadIt) {
    EXPECT_EQ(tool_.definition().to_json().dump(),
              R"({"name":"list_dir","description":"List the files and folders in a directory. Call with no arguments )"
              R"(to see the top level of the workspace.","category":"filesystem","parameters":[{"name":"path",)"
              R"("description":"Directory to list. Defaults to the workspace root.","param_type":"string",)"
              R"("required":false,"default":"."},{"name":"max_depth","description":"How many levels deep to list. )"
              R"(1 = this directory only.","param_type":"number","required":false,"default":1},{"name":)"
              R"("max_results","description":"Maximum number of entries to return","param_type":"number",)"
              R"("required":false,"default":500}]})");
}

TEST_F(ListDir, TopLevelFoldersFirstThenBytewise) {
    dir_.write("b.txt", "bb");
    dir_.write("B.txt", "B");
    dir_.write("zeta/inner.txt", "i");
    dir_.write("Alpha/x.txt", "x");
    // Null arguments, an empty object and a depth of 0 all give one level, so 0 acts like 1.
    // Uppercase B sorts before lowercase b by byte value.
    for (const auto& args : {nlohmann::json(nullptr), nlohmann::json::object(), nlohmann::json{{"max_depth", 0}}}) {
        EXPECT_THAT(listed(args), ElementsAre("Alpha/", "zeta/", "B.txt", "b.txt")) << args;
    }
    const auto answer = ok(tool_, nlohmann::json::object());
    EXPECT_EQ(answer["dir"], "");
    EXPECT_EQ(answer["truncated"], false);
    // Index 3 follows two folders and B.txt; the size 2 is the length of "bb". A folder has no
    // size key at all.
    EXPECT_EQ(answer["entries"][3], (nlohmann::json{{"path", "b.txt"}, {"is_dir", false}, {"size", 2}}));
    EXPECT_FALSE(answer["entries"][0].contains("size"));
}

TEST_F(ListDir, DepthAndSubfolders) {
    dir_.write("src/lib.rs", "x");
    dir_.write("src/deep/mod.rs", "x");
    EXPECT_THAT(listed({{"max_depth", 2}}), ElementsAre("src/", "src/deep/", "src/lib.rs"));
    EXPECT_THAT(listed({{"path", "src"}, {"max_depth", 5}}), ElementsAre("deep/", "deep/mod.rs", "lib.rs"));
    EXPECT_EQ(ok(tool_, {{"path", "src/deep"}})["dir"], "src/deep");
}

TEST_F(ListDir, CapsAndTruncation) {
    // args lacks the path, which the loop adds. The smaller of max_results and context_cap wins:
    // asking for 1000 under a cap of 500 gives 500, and null leaves the context's 4. truncated is
    // set only when entries were left out, so 3 files with a limit of 3 are complete.
    struct Case {
        int files;
        nlohmann::json args;
        std::uint64_t context_cap;
        std::size_t expected;
        bool truncated;
    };
    const Case cases[] = {
        {500, nlohmann::json::object(), 500, 500, false}, {501, nlohmann::json::object(), 500, 500, true},
        {600, {{"max_results", 1000}}, 500, 500, true},   {10, {{"max_results", 3}}, 500, 3, true},
        {10, {{"max_results", nullptr}}, 4, 4, true},     {3, {{"max_results", 3}}, 500, 3, false},
    };
    for (const auto& c : cases) {
        // Rebuilt for each case, or the 600 files of one case would still be there for the next
        // one with 10.
        stdfs::remove_all(root() / "many");
        make_dir("many");
        for (int i = 0; i < c.files; ++i) dir_.write("many/f" + std::to_string(i), "");
        context_.max_results = c.context_cap;
        nlohmann::json args = c.args;
        args["path"] = "many";
        const auto answer = ok(tool_, args);
        EXPECT_EQ(answer["entries"].size(), c.expected) << c.files << " " << c.args;
        EXPECT_EQ(answer["truncated"], c.truncated) << c.files << " " << c.args;
    }
}

TEST_F(ListDir, SkipRulesHiddenEntriesAndGitignore) {
    dir_.write("node_modules/pkg/index.js", "x");
    dir_.write(".git/HEAD", "ref");
    dir_.write(".env", "SECRET=1");
    dir_.write("target/out.o", "o");
    dir_.write("ignored.log", "x");
    dir_.write(".gitignore", "*.log\n");
    dir_.write("kept.rs", "x");
    // Depth 3 would reach node_modules/pkg/index.js, so its absence comes from the skip rules.
    // ignored.log falls to the *.log pattern, while node_modules and target go without any pattern
    // naming them.
    EXPECT_THAT(listed({{"max_depth", 3}}), ElementsAre("kept.rs"));
}

TEST_F(ListDir, LinksAreListedNotEntered) {
    quorvane::testing::TempDir outside;
    outside.write("secret.txt", "s");
    dir_.write("real/a.txt", "a");
    stdfs::create_directory_symlink(outside.path(), root() / "elsewhere");
    stdfs::create_directory_symlink(root() / "real", root() / "alias");
    // An unfollowed link has is_dir false even when it points to a folder, so alias and elsewhere
    // sort among the files.
    EXPECT_THAT(listed({{"max_depth", 3}}), ElementsAre("real/", "alias", "elsewhere", "real/a.txt"));
    EXPECT_EQ(error(tool_, {{"path", "elsewhere"}}),
              "Invalid argument: Path escapes the workspace boundary: elsewhere");

    // Following links enters those that stay inside and leaves out the others.
    context_.follow_links = true;
    // alias now counts as a folder and its file shows up under both names; elsewhere vanishes from
    // the list because its target lies outside.
    EXPECT_THAT(listed({{"max_depth", 3}}), ElementsAre("alias/", "real/", "alias/a.txt", "real/a.txt"));
}

TEST_F(ListDir, Refusals) {
    dir_.write("file.txt", "x");
    // Escapes are refused even when the folder a does not exist, and the message repeats the path
    // as given, whereas the first two show it in absolute form. A null path is an error, unlike a
    // path left out or a null max_results.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"path", "file.txt"}}, "Invalid argument: Not a directory: " + (root() / "file.txt").string()},
        {{{"path", "missing"}}, "Not found: Path not found: " + (root() / "missing").string()},
        {{{"path", "../x"}}, "Invalid argument: Path escapes the workspace boundary: ../x"},
        {{{"path", "a/../../x"}}, "Invalid argument: Path escapes the workspace boundary: a/../../x"},
        {{{"path", nullptr}}, "Invalid argument: Invalid parameters: invalid type: null, expected a string"},
        {{{"max_depth", -1}}, "Invalid argument: Invalid parameters: invalid value: integer `-1`, expected u64"},
        {"x", "Invalid argument: Invalid parameters: invalid type: string \"x\", expected struct ListDirParams"},
    };
    for (const auto& [args, display] : cases) EXPECT_EQ(error(tool_, args), display) << args;
}

}  // namespace
}  // namespace quorvane::agent_tools
