// Mistakes of the caller are answered as the caller's (400) on the real
// server, and a vendor that cannot be reached as the gateway's failure (502):
// names too long for the file system, keys no request header can carry, and
// key checks against vendors on a loopback port where nothing listens (each
// test runs in a private network namespace, so port 9 refuses for certain).
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands in for the vendors' hosts in the key checks: with no listener the connection is refused
// at once, so a vendor call fails without leaving the machine.
constexpr const char* kNobodyListens = "http://127.0.0.1:9";

// The body is sent as given, not built from a json value, so callers can put JSON escapes in it
// exactly as they should travel.
Server::Call put_json(std::string path, std::string body) {
    return Server::Call{.method = "PUT",
                        .path = std::move(path),
                        .headers = {{"Content-Type", "application/json"}},
                        .body = std::move(body)};
}

// Asks the file system itself, because the limit differs between mounts; 255 is used when statvfs
// fails or reports zero. The local variable hides the namespace alias fs from its declaration on,
// so fs:: cannot be used in the body.
std::size_t longest_name(const fs::path& folder) {
    struct statvfs fs {};
    return ::statvfs(folder.c_str(), &fs) == 0 && fs.f_namemax > 0 ? fs.f_namemax : 255;
}

// Builds the exact sentence the server must answer. The shown text may be a whole relative path,
// while the limit counts the bytes of one name in it.
std::string too_long(const std::string& shown, std::size_t most) {
    return shown + " is too long a name for the file system: a name may have at most " + std::to_string(most) +
           " bytes here";
}

// Checks both sides of each limit: the longest name that fits must be stored, and one byte more
// must be refused with the full sentence. The names are built from the measured limit, so the test
// holds on file systems with other limits.
TEST(CallerErrorsE2e, ANameTooLongForTheFileSystemIsTheCallersMistake) {
    World world;
    quorvane::testing::TempDir projects;
    fs::create_directories(projects.path() / "shop" / "src");
    // canonical needs an existing path, so the folders are made first.
    const fs::path project = fs::canonical(projects.path() / "shop");
    { std::ofstream(project / "src" / "a.ts") << "export const a = 1;\n"; }
    Server server(world);
    // A fatal assertion inside the helper returns only from the helper, hence the check after it
    // that ends this test too.
    open_and_index(server, project);
    if (HasFatalFailure()) return;
    const std::size_t most = longest_name(project);
    // A raw file is written as ".<name>.writing" first, an import as
    // ".<name>.<16 hex digits>.importing": the name has that much less room.
    const std::size_t raw_most = most - std::string(".").size() - std::string(".writing").size();
    // The 28 bytes are the leading dot, the dot before the digits, 16 digits and the 10 bytes of
    // ".importing". With a limit of 255 an import may have 227 bytes and a raw file 246.
    const std::size_t import_most = most - 28;
    const std::string x300(300, 'x');
    std::string deep;
    // 24 folders of 200 bytes and a slash, then "a.png", make 4829 bytes. Each name fits a limit
    // of 255, so only the length of the path as a whole can be refused.
    for (int i = 0; i < 24; ++i) deep += std::string(200, 'd') + "/";
    deep += "a.png";

    // The "- 3" names are one byte over once the four bytes of the extension are added, and the "-
    // 4" names fit exactly. With a limit of 255, 243 + 4 = 247 is refused as a raw file and 242 +
    // 4 = 246 is stored. A folder on the way gets no temporary name, so raw_folder is held to the
    // full limit.
    const struct {
        std::string name;
        std::string target;  // PUT with a one-byte body
        int status;
        std::string error;  // the whole sentence of a refusal
    } cases[] = {
        {"raw_leaf", "/api/files/raw?path=" + x300 + ".png", 400, too_long(x300 + ".png", raw_most)},
        {"raw_leaf_with_its_temporary", "/api/files/raw?path=" + std::string(raw_most - 3, 'r') + ".png", 400,
         too_long(std::string(raw_most - 3, 'r') + ".png", raw_most)},
        {"raw_folder", "/api/files/raw?path=src/" + x300 + "/a.png", 400, too_long("src/" + x300 + "/a.png", most)},
        {"raw_path", "/api/files/raw?path=" + deep, 400,
         deep + " is too long a path for the file system: a path may have at most 4086 bytes here"},
        {"raw_longest", "/api/files/raw?path=" + std::string(raw_most - 4, 'r') + ".png", 200, ""},
        {"import_leaf", "/api/video/import?name=" + x300 + ".mp4", 400, too_long(x300 + ".mp4", import_most)},
        {"import_leaf_with_its_temporary", "/api/video/import?name=" + std::string(import_most - 3, 'i') + ".mp4", 400,
         too_long(std::string(import_most - 3, 'i') + ".mp4", import_most)},
        {"import_longest", "/api/video/import?name=" + std::string(import_most - 4, 'i') + ".mp4", 200, ""},
    };
    for (const auto& c : cases) {
        auto answer = server.send({.method = "PUT", .path = c.target, .body = "x"});
        EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
        // An accepted upload has no refusal to compare; its file is looked for after the loops.
        if (c.status != 400) continue;
        // Comparing whole objects also fails on an extra member. The parentheses keep the macro
        // from splitting the braces at their commas.
        EXPECT_EQ(body_json(answer), (json{{"code", "BAD_REQUEST"}, {"error", c.error}})) << c.name;
    }
    // The folder browser's new folder, outside any project.
    const struct {
        // A new folder may use the whole limit, unlike the files above, which need room for a
        // temporary name.
        std::string name;
        int status;
    } folders[] = {{x300, 400}, {std::string(most, 'f'), 200}};
    for (const auto& f : folders) {
        auto answer = server.send({.method = "POST",
                                   .path = "/api/browse/mkdir",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = json{{"parent", projects.path().string()}, {"name", f.name}}.dump()});
        // The size is printed in place of the name, which would flood the message with hundreds of
        // equal letters.
        EXPECT_EQ(answer.status, f.status) << f.name.size() << " " << answer.body;
        if (f.status == 400) {
            EXPECT_EQ(body_json(answer), (json{{"code", "BAD_REQUEST"}, {"error", too_long(f.name, most)}}));
        }
    }
    // A 200 alone does not prove the work was done, so the folder and both longest files are
    // looked for on disk under their final names.
    EXPECT_TRUE(fs::is_directory(projects.path() / std::string(most, 'f')));

    EXPECT_TRUE(fs::exists(project / (std::string(raw_most - 4, 'r') + ".png")));
    EXPECT_TRUE(fs::exists(project / "video" / "media" / (std::string(import_most - 4, 'i') + ".mp4")));
    // After all the refusals the same process must still answer an ordinary request.
    auto alive = server.send({.path = "/api/preferences"});
    EXPECT_EQ(alive.status, 200) << alive.body;
}

// Every vendor a key is checked against, with the host setting that moves it.
struct KeyRoute {
    std::string path;
    std::string host_variable;
    // Must match the start of the server's 502 sentence letter for letter.
    std::string display_name;
};

// Shared by the fixture, which redirects each host, and by the tests, which call each path. A
// vendor added here is therefore redirected before it is asked.
const std::vector<KeyRoute>& key_routes() {
    static const std::vector<KeyRoute> routes{
        {"/api/providers/openrouter", "QUORVANE_PROVIDER_HOST_OPENROUTER", "OpenRouter"},
        {"/api/providers/anthropic", "QUORVANE_PROVIDER_HOST_ANTHROPIC", "Anthropic"},
        {"/api/providers/anonrouter", "QUORVANE_PROVIDER_HOST_ANONROUTER", "AnonRouter"},
        {"/api/providers/modelslab", "QUORVANE_PROVIDER_HOST_MODELSLAB", "ModelsLab"},
        {"/api/providers/venice", "QUORVANE_PROVIDER_HOST_VENICE", "Venice"},
        {"/api/providers/siray", "QUORVANE_PROVIDER_HOST_SIRAY", "Siray"},
        {"/api/speech/keys/fish", "QUORVANE_PROVIDER_HOST_FISH", "Fish Audio"},
        {"/api/speech/keys/elevenlabs", "QUORVANE_PROVIDER_HOST_ELEVENLABS", "ElevenLabs"},
        {"/api/speech/keys/deepgram", "QUORVANE_PROVIDER_HOST_DEEPGRAM", "Deepgram"},
    };
    return routes;
}

// Starts a server whose vendor hosts all point at the closed port.
class KeyChecksE2e : public ::testing::Test {
protected:
    KeyChecksE2e() {
        auto vars = world.env();
        for (const auto& route : key_routes()) vars[route.host_variable] = kNobodyListens;
        vars["QUORVANE_PROVIDER_TIMEOUT_MS"] = "5000";
        // The server is an optional because its environment has to be complete before it starts,
        // and that is put together in the constructor's body.
        server.emplace(world.home(), vars);
    }

    // Declared before the server so that it is destroyed after it; the server runs on this world's
    // home.
    World world;
    std::optional<Server> server;
};

TEST_F(KeyChecksE2e, AKeyNoHeaderCanCarryIsRefusedBeforeAnyVendorIsAsked) {
    // The doubled backslashes leave JSON escapes in the body: "sk-a\\nb" travels as a backslash
    // and an n, and becomes a line feed only when the server decodes it. Raw control characters
    // would make the JSON itself invalid and test something else.
    for (const std::string key : {"sk-a\\nb", "sk-a\\r\\nX-Other: 1", "sk-\\u0001key", "sk-key\\u007f"}) {
        for (const auto& route : key_routes()) {
            auto answer = server->send(put_json(route.path, R"({"api_key":")" + key + R"("})"));
            // The hosts are unreachable, so a key passed on to a vendor would come back as 502; a
            // 400 shows that the check came first.
            EXPECT_EQ(answer.status, 400) << route.path << " " << key << " " << answer.body;
            EXPECT_EQ(body_json(answer),
                      (json{{"code", "BAD_REQUEST"}, {"error", "The key has characters a header cannot carry."}}))
                << route.path << " " << key;
        }
    }
}

TEST_F(KeyChecksE2e, AVendorThatCannotBeReachedIsABadGatewayInTheVendorsWords) {
    for (const auto& route : key_routes()) {
        auto answer = server->send(put_json(route.path, R"({"api_key":"sk-well-formed-key"})"));
        EXPECT_EQ(answer.status, 502) << route.path << " " << answer.body;
        auto body = body_json(answer);
        EXPECT_EQ(body["code"], "BAD_GATEWAY") << route.path;
        // Only the start is fixed, as the rest of the sentence tells the cause of the failed
        // connection.
        EXPECT_TRUE(body["error"].get<std::string>().starts_with(route.display_name + " unreachable: "))
            << route.path << " " << answer.body;
        // The refusal must not repeat the caller's key.
        EXPECT_EQ(answer.body.find("sk-well-formed-key"), std::string::npos) << route.path;
    }
    // Six of the nine routes lie under /api/providers, and the speech keys are not in this list.
    // The count also keeps the loop below from passing on an empty list.
    EXPECT_EQ(body_json(server->send({.path = "/api/providers"})).size(), 6u);
    // An entry without a "connected" member counts as not connected.
    for (const auto& entry : body_json(server->send({.path = "/api/providers"})))
        EXPECT_FALSE(entry.value("connected", false)) << entry.dump() << ": nothing was stored";
}

}  // namespace
}  // namespace quorvane::server::e2e
