// The host of the running project API and the agent door over it, on real
// folders and real loopback ports (each test process has a private network).
#include <gtest/gtest.h>

#include <fstream>

#include "quorvane/net/client.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/server/project_api/tools_door.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// A project folder laid out for the API, plus a separate folder for the host's switch files. Both
// are temporary folders that live as long as this object, so it must outlive the host that uses
// them.
struct Folder {
    quorvane::testing::TempDir dir;
    quorvane::testing::TempDir switches;
    // Built from dir, so it has to be declared after it.
    stdfs::path project = dir.path() / "shop";

    // The port is the first one the host tries. The tests use 18700, 18730, 18740 and 18750, far
    // enough apart that a range of 21 ports from one start never reaches the next test's start,
    // except for 18740, whose test needs just its first free port.
    explicit Folder(int port) {
        dir.write("shop/api/quorvane-api.json", json{{"port", port}, {"origins", json::array()}}.dump());
        dir.write("shop/api/sign-in.json", "{}");
        dir.write("shop/api/collections/secretive.json",
                  R"({"access": {"read": "signed_in"}, "fields": [{"name": "note", "type": "text"}]})");
    }
};

// The blocker keeps 18700 busy for the whole test, so the first start has to move on to 18701.
TEST(ProjectApiHost, StartsOnTheFirstFreePortAndSaysWhenTheWholeRangeIsTaken) {
    Folder f(18700);
    auto blocker = net::Server::start(net::Router(), net::ServerOptions{.port = 18700});
    ASSERT_TRUE(blocker);
    ProjectApiHost host(nullptr, f.switches.path());
    ASSERT_TRUE(host.start(f.project));
    const auto status = host.status(f.project);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.url, "http://localhost:18701");
    // The first key is checked because the status keeps its members in written order; sorted keys
    // would put error ahead of project.
    EXPECT_EQ(project_api_status_json(status).begin().key(), "project");

    // Stopping gives 18701 back, which the loop below needs to bind itself. Its 20 servers and the
    // blocker then hold all 21 ports from 18700 to 18720.
    host.stop();
    std::vector<std::unique_ptr<net::Server>> taken;
    for (int port = 18701; port <= 18720; ++port) {
        auto held = net::Server::start(net::Router(), net::ServerOptions{.port = static_cast<std::uint16_t>(port)});
        // A port that could not be held would leave the host room to start, and the refusal
        // expected below would not come.
        ASSERT_TRUE(held) << port;
        taken.push_back(std::move(*held));
    }
    auto failed = host.start(f.project);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "ports 18700 to 18720 are all taken");
    // The failure stays readable through status after start has returned, with the same message.
    const auto after = host.status(f.project);
    EXPECT_FALSE(after.running);
    EXPECT_EQ(after.error, "ports 18700 to 18720 are all taken");
}

// No switch file exists at first, and following the project starts its API. Once switched off, the
// written file makes the next follow leave the API stopped, and switching it on starts the API
// again without another follow.
TEST(ProjectApiHost, TheSwitchFileKeepsAnApiOffAcrossFollows) {
    Folder f(18730);
    ProjectApiHost host(nullptr, f.switches.path());
    host.follow_active_project(f.project);
    EXPECT_TRUE(host.running_api_for(f.project));
    ASSERT_TRUE(host.switch_api(f.project, false));
    EXPECT_EQ(quorvane::testing::read_file(host.switch_file(f.project)), R"({"on":false})");
    EXPECT_FALSE(host.running_api_for(f.project));
    host.follow_active_project(f.project);
    EXPECT_FALSE(host.running_api_for(f.project));
    ASSERT_TRUE(host.switch_api(f.project, true));
    EXPECT_TRUE(host.running_api_for(f.project));
}

// Applying this change fails because the field note turns from text into number. The host must
// then restore the file byte for byte and say so at the end of its message.
TEST(ProjectApiHost, AFailedApplyPutsTheCollectionFileBack) {
    Folder f(18740);
    ProjectApiHost host(nullptr, f.switches.path());
    ASSERT_TRUE(host.start(f.project));
    const auto file = f.project / "api/collections/secretive.json";
    const std::string before = quorvane::testing::read_file(file);
    api::Collection changed = *api::parse_collection(R"({"fields": [{"name": "note", "type": "number"}]})");
    // The parsed text carries no name, so it is set here to aim the save at the existing file.
    changed.name = "secretive";
    auto saved = host.save_collection_and_apply(f.project, changed);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.ends_with("\nNothing was changed: the file is as it was."))
        << saved.error().message;
    EXPECT_EQ(quorvane::testing::read_file(file), before);
    // From api/collections this name would lead to api/x.json, so the save must be refused and
    // nothing may appear there.
    api::Collection escape;
    escape.name = "../x";
    EXPECT_FALSE(host.save_collection_and_apply(f.project, escape));
    EXPECT_FALSE(stdfs::exists(f.project / "api/x.json"));
}

TEST(ProjectApiToolsDoor, ReachesTheApiAsAgentsDo) {
    Folder f(18750);
    auto host = std::make_shared<ProjectApiHost>(nullptr, f.switches.path());
    ProjectApiToolsDoor door(host);
    // Before turn_on the door answers with the fixed hint instead of starting the API by itself.
    auto off = door.query(f.project, "secretive", {});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message, kNotRunningHint);
    ASSERT_TRUE(door.turn_on(f.project));

    // A refusal by the API is still a successful call: the door returns a value, and the 401 and
    // its reason are members of it.
    auto called = door.call(f.project, "GET", "/data/secretive", std::nullopt, std::nullopt);
    ASSERT_TRUE(called) << called.error().message;
    EXPECT_EQ(called->at("status"), 401);
    EXPECT_EQ(called->at("why"), "sign in to read secretive");

    auto made = door.set_user(f.project, "ann@example.org", json{{"password", "correct horse"}});
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->at("did"), "created");
    auto as_ann = door.call(f.project, "GET", "/data/secretive", std::nullopt, std::string("ann@example.org"));
    ASSERT_TRUE(as_ann) << as_ann.error().message;
    EXPECT_EQ(as_ann->at("status"), 200);
    // The session the call signed in with ended with the call.
    auto engine = host->running_api_for(f.project);
    // A failed query gives -1, so it cannot pass for the expected count of zero sessions.
    const auto sessions = engine->with_connection([](base::Connection& db, const api::Definition&) -> std::int64_t {
        auto count = db.prepare("SELECT COUNT(*) FROM \"_sessions\"");
        if (!count || !count->step().value_or(false)) return -1;
        return count->column_int64(0);
    });
    EXPECT_EQ(sessions, 0);

    auto defined = door.define_collection(f.project, "tags", json::object());
    ASSERT_TRUE(defined) << defined.error().message;
    EXPECT_EQ(*defined, json({{"created", true}, {"done", {"create the collection tags"}}, {"held", json::array()}}));
    EXPECT_TRUE(stdfs::exists(f.project / "api/collections/tags.json"));
    // Defining the same collection twice is an error rather than a silent success, so the caller
    // learns that nothing was done.
    auto again = door.define_collection(f.project, "tags", json::object());
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message.starts_with("nothing to change: tags is already a collection"))
        << again.error().message;

    auto added = door.add(f.project, "tags", json::object());
    ASSERT_TRUE(added) << added.error().message;
    auto events = door.events(f.project, std::nullopt, 5, {});
    ASSERT_TRUE(events);
    EXPECT_EQ(events->at("events").size(), 1u);
    // The page the agents read: its members and each event's sorted, as every door answer is.
    const std::string page = events->dump();
    // Here missed comes before more, while the page's own text form has more first, so the two
    // orders must not be mixed up.
    EXPECT_TRUE(page.starts_with(R"({"events":[{"at":)")) << page;
    EXPECT_TRUE(page.ends_with(R"(}],"last":1,"missed":false,"more":false})")) << page;
    // Asking from 1, the last number just handed out, gives no events and repeats that number, so
    // a reader can go on from last without seeing an event twice.
    auto since = door.events(f.project, 1, 5, {});
    ASSERT_TRUE(since) << since.error().message;
    EXPECT_EQ(since->dump(), R"({"events":[],"last":1,"missed":false,"more":false})");
    // The deletion is listed under held, whereas creating the collection was listed under done.
    auto removed = door.remove_collection(f.project, "tags");
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->at("held"), json({"delete the collection tags and its records"}));
}

}  // namespace
}  // namespace quorvane::server
