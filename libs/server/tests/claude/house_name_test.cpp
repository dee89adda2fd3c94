// Finding the companion's agent file and reading the registry's answer.
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvane/server/claude/house_name.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

// The search climbs from the project folder to its parent, and the first regular file met settles
// it even when it holds nothing usable: "" in the project with "ember-7" above gives nullopt. A
// folder of that name is passed over, so the parent's file answers. A trailing newline is trimmed,
// while an underscore or a dot makes the id invalid.
TEST(HouseName, TheNearestAgentFileDecides) {
    struct Case {
        const char* root_file;  // nullptr: none; "<dir>": a folder of that name
        const char* parent_file;
        std::optional<std::string> id;
    } cases[] = {
        {nullptr, "ember-7", "ember-7"},   {"<dir>", "ember-7", "ember-7"},    {"", "ember-7", std::nullopt},
        {"ember-7\n", nullptr, "ember-7"}, {"ember_7", nullptr, std::nullopt}, {"em.ber", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        quorvane::testing::TempDir dir;
        const fs::path root = dir.path() / "project";
        fs::create_directories(root);
        if (c.parent_file) dir.write(".halvek-agent", c.parent_file);
        if (c.root_file && std::string(c.root_file) == "<dir>") {
            fs::create_directories(root / ".halvek-agent");
        } else if (c.root_file) {
            dir.write("project/.halvek-agent", c.root_file);
        }
        EXPECT_EQ(find_agent_id(root), c.id) << (c.root_file ? c.root_file : "-");
    }
}

// Spaces are trimmed before the suffix is looked for, so " ember-raven " stays "ember-raven". The
// match is case-sensitive: "ember-RAVEN" still gains "-raven". A title that is not a string is
// dropped, but a blank or absent name, or an answer that is no object, gives no name at all.
TEST(HouseName, RegistryNamesGetTheRavenSuffixOnce) {
    using Name = std::pair<std::string, std::optional<std::string>>;
    struct Case {
        const char* answer;
        std::optional<Name> name;
    } cases[] = {
        {R"({"name":"ember"})", Name{"ember-raven", std::nullopt}},
        {R"({"name":" ember-raven ","title":" Keeper "})", Name{"ember-raven", "Keeper"}},
        {R"({"name":"ember-RAVEN","title":5})", Name{"ember-RAVEN-raven", std::nullopt}},
        {R"({"name":"  ","title":"t"})", std::nullopt},
        {R"({"title":"t"})", std::nullopt},
        {R"(["ember"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(registry_name(nlohmann::json::parse(c.answer)), c.name) << c.answer;
}

}  // namespace
}  // namespace quorvane::server
