// The 3D scene routes of a media project, a picture sent into the open
// editor through the inbox, and the user's asset list, on the real server.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/hash.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using Json = nlohmann::json;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

class MediaScenesOpenAssetsE2E : public ::testing::Test {
protected:
    World world;
    Server server{world};

    net::ClientResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                             std::vector<std::pair<std::string, std::string>> headers = kJson) const {
        return server.send({.method = method, .path = path, .headers = std::move(headers), .body = body});
    }
    static std::string error_of(const net::ClientResponse& r) { return Json::parse(r.body).value("error", ""); }
};

TEST_F(MediaScenesOpenAssetsE2E, ScenesSaveAfterTheirAssetsAndReadBack) {
    const std::string id = Json::parse(call("POST", "/api/media/projects", R"({"name":"Room"})").body)["id"];
    const std::string base = "/api/media/projects/" + id + "/scenes/";
    auto session = call("GET", base + "session");
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.body, R"({"front":null,"scenes":[]})");
    EXPECT_EQ(call("GET", base + "files").body, "[]");
    EXPECT_EQ(call("GET", "/api/media/projects/no-such/scenes/files").status, 404);

    const std::string thumb = "thumbnail bytes";
    const std::string hash = base::sha256_hex(thumb);
    const std::string body =
        R"({"front":"s1","scenes":[{"id":"s1","kept":true,"thumb":")" + hash + R"(","doc":{"z":1,"a":2}}]})";
    auto missing = call("PUT", base + "session", body);
    EXPECT_EQ(missing.status, 409);
    EXPECT_EQ(Json::parse(missing.body), (Json{{"missing", {hash}}}));
    EXPECT_EQ(call("PUT", base + "assets/" + hash, thumb, {}).status, 204);
    auto saved = call("PUT", base + "session", body);
    EXPECT_EQ(saved.status, 200);
    const std::string revision = Json::parse(saved.body).at("revisions").at("s1").get<std::string>();
    EXPECT_EQ(Json::parse(saved.body), (Json{{"ok", true}, {"revisions", {{"s1", revision}}}}));
    EXPECT_EQ(call("GET", base + "session").body,
              R"({"front":"s1","scenes":[{"id":"s1","title":null,"kept":true,"thumb":")" + hash +
                  R"(","doc":{"a":2,"z":1},"revision":")" + revision + R"("}]})");
    // A write from a copy older than the one stored is refused, and says which scene.
    auto stale = call("PUT", base + "session", R"({"scenes":[{"id":"s1","base":"0123456789abcdef","doc":{}}]})");
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(Json::parse(stale.body), (Json{{"stale", {"s1"}}}));
    auto asset = call("GET", base + "assets/" + hash);
    EXPECT_EQ(asset.body, thumb);
    EXPECT_EQ(asset.headers.get("cache-control").value_or(""), "private, max-age=31536000, immutable");

    const struct {
        std::string body;
        std::string error;
    } refusals[] = {
        {R"({"scenes":[{"id":"s1","doc":[1,2]}]})", "The scene s1 is not a JSON object"},
        {R"({"front":"gone","scenes":[]})", "The tab in front, gone, is not in the session"},
    };
    for (const auto& r : refusals) {
        auto answer = call("PUT", base + "session", r.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(error_of(answer), r.error);
    }
    EXPECT_EQ(call("PUT", base + "session", R"({"front":"s1"})").status, 422);

    auto retitled = call("PATCH", base + "files/s1", R"({"title":"  Hall "})");
    EXPECT_EQ(Json::parse(retitled.body)["title"], "Hall");
    auto open = call("DELETE", base + "files/s1");
    EXPECT_EQ(open.status, 400);
    EXPECT_EQ(error_of(open), "That scene is open in a tab: close it first");
    ASSERT_EQ(call("PUT", base + "session", R"({"scenes":[]})").status, 200);
    EXPECT_EQ(call("DELETE", base + "files/s1").status, 204);
    EXPECT_EQ(call("GET", base + "files/s1").status, 404);
}

// Two windows on one project: each write names the tabs that window closed,
// and the tabs the other window opened meanwhile stay open after its own.
TEST_F(MediaScenesOpenAssetsE2E, AWindowsWriteKeepsTheTabsAnotherWindowOpened) {
    const std::string id = Json::parse(call("POST", "/api/media/projects", R"({"name":"Both"})").body)["id"];
    const std::string pixels = "layer bytes";
    const std::string hash = base::sha256_hex(pixels);
    ASSERT_EQ(call("PUT", "/api/media/projects/" + id + "/assets/" + hash, pixels, {}).status, 204);
    const auto tab = [&](const std::string& tab_id) {
        return R"({"id":")" + tab_id +
               R"(","width":2,"height":2,"active_layer_id":"l","view":{},"layers":[{"id":"l","name":"L",)"
               R"("kind":"pixels","x":0,"y":0,"width":2,"height":2,"visible":true,"opacity":1,"blend":"normal",)"
               R"("pixels":")" +
               hash + R"("}]})";
    };
    const auto scene = [](const std::string& scene_id) { return R"({"id":")" + scene_id + R"(","doc":{}})"; };
    const struct {
        std::string store;
        std::string list;
        std::function<std::string(const std::string&)> entry;
    } stores[] = {
        {"/session", "tabs", tab},
        {"/scenes/session", "scenes", scene},
    };
    for (const auto& s : stores) {
        const std::string path = "/api/media/projects/" + id + s.store;
        const auto write = [&](const std::string& front, const std::vector<std::string>& open,
                               const std::string& closed) {
            std::string entries;
            for (const auto& e : open) entries += (entries.empty() ? "" : ",") + s.entry(e);
            return call(
                "PUT", path,
                R"({"front":")" + front + R"(",")" + s.list + R"(":[)" + entries + R"(],"closed":)" + closed + "}");
        };
        const auto open_ids = [&] {
            std::vector<std::string> ids;
            const Json session = Json::parse(call("GET", path).body);
            for (const auto& e : session[s.list]) ids.push_back(e["id"]);
            return ids;
        };
        // Both windows opened "a"; the first then opened "b" too.
        ASSERT_EQ(write("a", {"a"}, "[]").status, 200) << s.store;
        ASSERT_EQ(write("b", {"a", "b"}, "[]").status, 200) << s.store;
        // The second window changes "a", which is all it knows of.
        ASSERT_EQ(write("a", {"a"}, "[]").status, 200) << s.store;
        EXPECT_EQ(open_ids(), (std::vector<std::string>{"a", "b"})) << s.store;
        EXPECT_EQ(Json::parse(call("GET", path).body)["front"], "a") << s.store;
        // It closes "a" and opens "c": "a" goes, "b" stays after "c".
        ASSERT_EQ(write("c", {"c"}, R"(["a"])").status, 200) << s.store;
        EXPECT_EQ(open_ids(), (std::vector<std::string>{"c", "b"})) << s.store;
    }
}

// One window closes a tab whose files were stored long ago; the other still
// shows it, and its next write (the tab whole) finds every file it names.
TEST_F(MediaScenesOpenAssetsE2E, ATabClosedInOneWindowKeepsItsFilesForTheOther) {
    const std::string id = Json::parse(call("POST", "/api/media/projects", R"({"name":"Closed"})").body)["id"];
    const auto folder = world.home() / ".quorvane" / "mediaeditor" / "projects" / id;
    const std::string bytes = "stored long ago";
    const std::string hash = base::sha256_hex(bytes);
    const std::string tab = R"({"id":"a","width":2,"height":2,"active_layer_id":"l","view":{},"layers":[{"id":"l",)"
                            R"("name":"L","kind":"pixels","x":0,"y":0,"width":2,"height":2,"visible":true,)"
                            R"("opacity":1,"blend":"normal","pixels":")" +
                            hash + R"("}]})";
    const std::string scene = R"({"id":"a","doc":{"objects":[{"asset":")" + hash + R"("}]}})";
    const struct {
        std::string store;
        std::string list;
        std::string entry;
        std::string db;
    } stores[] = {
        {"", "tabs", tab, "project.db"},
        {"/scenes", "scenes", scene, "scenes.db"},
    };
    for (const auto& s : stores) {
        const std::string path = "/api/media/projects/" + id + s.store;
        ASSERT_EQ(call("PUT", path + "/assets/" + hash, bytes, {}).status, 204) << s.store;
        const std::string both = R"({")" + s.list + R"(":[)" + s.entry + R"(],"closed":[]})";
        ASSERT_EQ(call("PUT", path + "/session", both).status, 200) << s.store;
        auto aged = base::run_command({"sqlite3", (folder / s.db).string(), "UPDATE assets SET created_ms = 0"}, {});
        ASSERT_TRUE(aged && aged->status.success()) << s.store;
        // the first window closes it
        ASSERT_EQ(call("PUT", path + "/session", R"({")" + s.list + R"(":[],"closed":["a"]})").status, 200);
        EXPECT_EQ(Json::parse(call("GET", path + "/session").body)[s.list].size(), 0u) << s.store;
        EXPECT_EQ(call("GET", path + "/assets/" + hash).status, 200) << s.store;
        // the second window writes it whole, as it still shows it
        auto again = call("PUT", path + "/session", both);
        EXPECT_EQ(again.status, 200) << s.store << ": " << again.body;
        EXPECT_EQ(Json::parse(call("GET", path + "/session").body)[s.list].size(), 1u) << s.store;
    }
}

TEST_F(MediaScenesOpenAssetsE2E, PicturesReachTheStudioThroughTheInbox) {
    const std::vector<std::pair<std::string, std::string>> raw{{"Content-Type", "application/octet-stream"}};
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    auto nobody = call("POST", "/api/media/open", png, raw);
    EXPECT_EQ(nobody.status, 409);
    EXPECT_EQ(Json::parse(nobody.body),
              (Json{{"ok", false}, {"error", "The Studio is not listening: nothing can perform this here."}}));

    auto text = call("POST", "/api/media/open", "plain text", raw);
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(error_of(text), "That is not a picture the editor opens: send a PNG, JPEG, WebP, GIF or BMP.");
    auto tabs = call("POST", "/api/media/open?as=tabs", png, raw);
    EXPECT_EQ(tabs.status, 400);
    EXPECT_EQ(error_of(tabs), "as is 'tabs'; send 'tab' or 'layer'.");
    EXPECT_EQ(call("POST", "/api/media/open?as=tab&as=layer", png, raw).status, 400);

    EventWatch watch(server);
    for (const auto& [answer, expected] : std::vector<std::pair<std::string, Json>>{
             {R"({"output":{"said":"opened"}})", {{"ok", true}, {"said", "opened"}}},
             {R"({"output":"no tab","is_error":true})", {{"ok", false}, {"error", "no tab"}}}}) {
        const std::size_t before = watch.payloads("StudioToolRequested").size();
        auto opened = std::async(std::launch::async,
                                 [&] { return call("POST", "/api/media/open?as=%20Layer%20&name=a+b", png, raw); });
        ASSERT_TRUE(watch.wait_for("StudioToolRequested", static_cast<int>(before) + 1));
        const Json request = watch.payloads("StudioToolRequested").back();
        EXPECT_EQ(request["name"], "open_in_media_editor");
        EXPECT_EQ(request["input"]["as"], "layer");
        EXPECT_EQ(request["input"]["name"], "a b");
        EXPECT_EQ(request["input"]["file"], "a b");
        const std::string staged = request["input"]["staged"];
        auto picture = call("GET", "/api/media/inbox/" + staged);
        EXPECT_EQ(picture.status, 200);
        EXPECT_EQ(picture.body, png);
        EXPECT_EQ(picture.headers.get("content-type").value_or(""), "image/png");
        EXPECT_EQ(call("GET", "/api/media/inbox/" + staged).status, 404);
        auto delivered = call("POST", "/api/studio-tools/" + request["id"].get<std::string>() + "/answer", answer);
        EXPECT_EQ(delivered.body, R"({"ok":true,"delivered":true})");
        auto result = opened.get();
        EXPECT_EQ(result.status, expected["ok"] ? 200 : 409);
        EXPECT_EQ(Json::parse(result.body), expected);
    }
}

TEST_F(MediaScenesOpenAssetsE2E, UserAssetListAddsAndDeletes) {
    EXPECT_EQ(call("GET", "/api/assets").body, "[]");
    auto added = call("POST", "/api/assets", R"({"src":"a.png"})");
    ASSERT_EQ(added.status, 200) << added.body;
    const Json asset = Json::parse(added.body);
    EXPECT_EQ(asset["kind"], "image");
    EXPECT_TRUE(asset["name"].is_null());
    const std::string id = asset["id"];
    EXPECT_TRUE(id.starts_with("asset-"));
    call("POST", "/api/assets", R"({"src":"b.png","name":"B","kind":"video"})");
    auto list = Json::parse(call("GET", "/api/assets").body);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[1]["name"], "B");
    EXPECT_EQ(call("POST", "/api/assets", R"({"name":"no src"})").status, 422);

    EXPECT_EQ(call("DELETE", "/api/assets/" + id).status, 204);
    auto again = call("DELETE", "/api/assets/" + id);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(error_of(again), "Asset " + id + " not found");
}

}  // namespace
}  // namespace quorvane::server::e2e
