// The real server started again on a home whose project is indexed answers
// its first symbol lookups, graphs, references and searches as it answers
// the next ones: nothing filled on first use answers empty or from before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::write_file;

// Indexes a small C and Python project, records the answers to a list of questions, then starts a
// second server on the same home and asks everything twice more. The first round after the restart
// must equal both the second round and the answers from before. Comparing rounds alone would miss
// a server that is wrong the same way each time.
TEST(FirstAnswers, TheFirstAnswersAfterARestartAreTheNextOnes) {
    World world;
    const fs::path root = fs::canonical(world.home()) / "proj";
    write_file(root / "include/util.h", "int helper(int v);\n");
    write_file(root / "src/util.c", "#include \"../include/util.h\"\n\nint helper(int v)\n{\n  return v + 1;\n}\n");
    // All four boards define `up_init` and `start`, so lookups by name have several candidates and
    // their order has to stay stable too.
    for (int i = 0; i < 4; ++i) {
        write_file(root / ("board" + std::to_string(i) + "/board.c"),
                   "#include \"../include/util.h\"\n\nint up_init(void)\n{\n  return helper(" + std::to_string(i) +
                       ");\n}\n\nint start(void)\n{\n  return up_init();\n}\n");
    }
    write_file(root / "py/lib.py", "def step(value):\n    return value + 1\n");
    write_file(root / "py/app.py",
               "from lib import step as advance\n\n\nclass App:\n    def run(self):\n        return advance(2)\n");
    const std::vector<std::string> asks = {
        "/api/graph/symbol/helper",
        "/api/graph/symbol/up_init",
        "/api/graph/symbol/step",
        "/api/graph/overview",
        "/api/graph/full",
        "/api/references?file=src/util.c&line=3&name=helper",
        "/api/references?file=py/lib.py&line=1&name=step",
        "/api/goto-definition?file=board1/board.c&line=5&col=10",
        "/api/goto-definition?file=py/app.py&line=6&col=16",
        "/api/symbol-intel?file=board2/board.c&line=5&col=10&token=helper",
        "/api/search?q=helper",
        "/api/search?q=advance",
        "/api/stats",
    };
    std::vector<std::string> before;
    {
        // The scope ends this server before the next one starts.
        Server server(world);
        open_and_index(server, root);
        for (const auto& ask : asks) {
            const auto answer = server.send({.path = ask});
            EXPECT_EQ(answer.status, 200) << ask << ": " << answer.body;
            before.push_back(answer.body);
        }
    }
    // No indexing call this time: the answers must come from what the home already holds.
    Server server(world);
    std::vector<std::string> first;
    // The whole first round finishes before any repeat, so no repeat can fill something a later
    // first answer needs.
    for (const auto& ask : asks) first.push_back(server.send({.path = ask}).body);
    for (std::size_t i = 0; i < asks.size(); ++i) {
        SCOPED_TRACE(asks[i]);
        const std::string next = server.send({.path = asks[i]}).body;
        EXPECT_EQ(first[i], next);
        EXPECT_EQ(first[i], before[i]);
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
