// A damaged file of keys is reported by its name and the position of the
// fault; the key next to the fault never reaches an answer or the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

struct SecretFileCase {
    std::string file;
    std::string text;
    std::string route;
};

TEST(SecretFilesE2E, AKeyWithAControlCharacterShowsInNoAnswerOrLog) {
    const std::string key = "sk-very-secret-\x01-tail";
    for (const SecretFileCase& c : {
             SecretFileCase{"providers.json", R"([{"kind":"anthropic","api_key":")" + key + R"("}])", "/api/providers"},
             SecretFileCase{"speech-keys.json", R"([{"provider":"fish","api_key":")" + key + R"("}])", "/api/speech"},
         }) {
        SCOPED_TRACE(c.file);
        World world;
        fs::create_directories(world.data() / "USER");
        std::ofstream(world.data() / "USER" / c.file) << c.text;
        Server server(world);
        auto answer = server.send({.path = c.route});
        EXPECT_EQ(answer.status, 500) << answer.body;
        EXPECT_NE(answer.body.find(c.file), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("at line 1 column"), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find("sk-very-secret"), std::string::npos) << answer.body;
        server.kill_now();
        expect_not_logged(world, "sk-very-secret");
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
