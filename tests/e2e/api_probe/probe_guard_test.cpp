// What the access rules keep from a caller over HTTP, through
// `quorvane_api_probe serve` with users who signed up themselves: a write the
// rules allow must not answer a record the caller may not read.
#include <gtest/gtest.h>

#include "probe_support.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace qv_api_probe;
using quorvane::testing::TempDir;

struct Fixture {
    TempDir dir;
    std::filesystem::path project = copy_fixture(dir, "guarded");
};

std::string sign_up(const ServedApi& api, const std::string& email) {
    const auto made = api.http("POST", "/auth/signup", json{{"email", email}, {"password", "correct horse"}}.dump());
    EXPECT_EQ(made.status, 201) << made.body;
    return made.status == 201 ? made.json_body().at("token").get<std::string>() : std::string();
}

std::pair<std::string, std::string> bearer(const std::string& token) { return {"Authorization", "Bearer " + token}; }

TEST(ApiServeGuards, AnUpdateAnswersNoRecordTheCallerMayNotRead) {
    Fixture f;
    ServedApi api(f.project);
    ASSERT_TRUE(api.started());
    const std::string ann = sign_up(api, "ann@example.org"), bob = sign_up(api, "bob@example.org");
    const auto diary = api.http("POST", "/data/diary", R"({"text": "ann's own words"})", {bearer(ann)});
    ASSERT_EQ(diary.status, 201) << diary.body;
    const json ledger =
        api.ask({{"op", "create"}, {"collection", "ledger"}, {"body", {{"entry", "the staff's figures"}}}}).at("ok");

    struct Case {
        const char* what;
        std::string path;
        std::string token;
        std::string hidden;  // what must not come back
    };
    const std::vector<Case> cases = {
        {"another user's owner-only record", "/data/diary/" + diary.json_body().at("id").get<std::string>(), bob,
         "ann's own words"},
        {"a record only a role may read", "/data/ledger/" + ledger.at("id").get<std::string>(), ann,
         "the staff's figures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(api.http("GET", c.path, {}, {bearer(c.token)}).status, c.path.starts_with("/data/diary") ? 404 : 403);
        // The rules let any signed-in user change it; the answer shows nothing of it.
        const auto changed = api.http("PATCH", c.path, "{}", {bearer(c.token)});
        EXPECT_EQ(changed.status, 204) << changed.body;
        EXPECT_FALSE(changed.body.contains(c.hidden)) << changed.body;
        EXPECT_TRUE(changed.body.empty()) << changed.body;
    }
    // The owner still gets its record back.
    const auto own = api.http("PATCH", "/data/diary/" + diary.json_body().at("id").get<std::string>(),
                              R"({"text": "changed"})", {bearer(ann)});
    EXPECT_EQ(own.status, 200) << own.body;
    EXPECT_EQ(own.json_body().at("text"), "changed");
}

}  // namespace
