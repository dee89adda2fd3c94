// A C function with an attribute-like macro between its type and its name
// (`void weak_function up_init(void)`) is a definition on the real server:
// go-to-definition from a call and from the definition's own line lead to
// it, and the symbol search finds every one of its namesakes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::write_file;

TEST(CMacroWordsOnTheServer, FunctionsBehindAMacroWordAreDefinitions) {
    World world;
    quorvane::testing::TempDir projects;
    const fs::path project = projects.path() / "os";
    write_file(project / "arch/arm/dma.c",
               "#include \"dma.h\"\n"
               "\n"
               "void weak_function arm_dma_initialize(void)\n"
               "{\n"
               "  up_setup();\n"
               "}\n");
    write_file(project / "arch/sim/dma.c",
               "FAR void *weak_function arm_dma_initialize(void)\n"
               "{\n"
               "  return 0;\n"
               "}\n");
    write_file(project / "board/start.c",
               "void noreturn_function board_start(void)\n"
               "{\n"
               "  arm_dma_initialize();\n"
               "}\n");
    Server server(world);
    ASSERT_NE(server.port(), 0);
    ASSERT_NO_FATAL_FAILURE(open_and_index(server, fs::canonical(project)));
    const auto get = [&](const std::string& path) {
        auto answer = server.send(Server::Call{.path = path});
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    };
    // The symbol card from its own name on its definition line.
    const json self = get("/api/symbol-intel?file=arch/arm/dma.c&line=3&col=19&token=arm_dma_initialize");
    EXPECT_EQ(self.value("kind", ""), "function") << self.dump();
    EXPECT_EQ(self["location"], (json{{"line", 3}, {"path", "arch/arm/dma.c"}})) << self.dump();
    // From a call in another file: one of the two namesakes.
    const json called = get("/api/goto-definition?file=board/start.c&line=3&col=2");
    EXPECT_EQ(called.value("line", 0) == 3 || called.value("line", 0) == 1, true) << called.dump();
    // Both namesakes and the noreturn function are symbols.
    const auto functions = [&](const std::string& name) {
        std::vector<std::string> found;
        const json answer = get("/api/search?q=" + name + "&limit=20");
        for (const auto& hit : answer["symbols"]) {
            if (hit.value("kind", "") == "function" && hit.value("name", "") == name) {
                found.push_back(hit.value("file", "") + ":" + std::to_string(hit.value("line", 0)));
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(functions("arm_dma_initialize"), (std::vector<std::string>{"arch/arm/dma.c:3", "arch/sim/dma.c:1"}));
    EXPECT_EQ(functions("board_start"), (std::vector<std::string>{"board/start.c:1"}));
}

}  // namespace
}  // namespace quorvane::server::e2e
