// recall_memory, carve_memory and the standing-order tools against a
// loopback stand-in of the memory service.
#include "memory_service_support.hpp"

#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/memory/memory_tools.hpp>

#include <gmock/gmock.h>

namespace quorvane::agent_tools {
namespace {

using quorvane::testing::FakeReply;
using test_support::MemoryService;
using ::testing::ElementsAre;

std::string text_of(const nlohmann::json& answer) { return answer.value("text", std::string("<no text>")); }

TEST(MemoryHeading, DatesByCase) {
    struct Case {
        nlohmann::json record;
        std::string heading;
    };
    const Case cases[] = {
        {{{"name", "n"},
          {"mem_type", "insight"},
          {"description", "d"},
          {"created_at", "2024-05-01T10:00:00Z"},
          {"occurred_at", "2024-05-01"}},
         "[n] (insight \u00b7 carved 2024-05-01) \u2014 d"},
        {{{"name", "n"},
          {"mem_type", "episodic"},
          {"description", "d"},
          {"created_at", "2024-06-02T08:00:00Z"},
          {"occurred_at", "2024-05-01T22:00:00Z"}},
         "[n] (episodic \u00b7 from 2024-05-01, carved 2024-06-02) \u2014 d"},
        {{{"name", "n"}, {"mem_type", "user"}, {"description", "d"}, {"occurred_at", ""}, {"created_at", "2024-05-01"}},
         "[n] (user \u00b7 carved 2024-05-01) \u2014 d"},
        {{{"name", "n"}, {"mem_type", "user"}, {"description", "d"}, {"occurred_at", "2024-05-01"}},
         "[n] (user \u00b7 carved 2024-05-01) \u2014 d"},
        {{{"name", "n"}, {"mem_type", "user"}, {"description", "d"}, {"created_at", "2024"}}, "[n] (user) \u2014 d"},
        {{{"name", 5}, {"body", "b"}}, "[] () \u2014 "},
    };
    for (const Case& c : cases) EXPECT_EQ(memory_heading(c.record), c.heading) << c.record.dump();
}

using MemoryTools = MemoryService;

TEST_F(MemoryTools, RecallTrimsTheNameAndShowsTheWholeBody) {
    EXPECT_EQ(error(RecallMemoryTool(), {{"name", "  "}}),
              "Invalid argument: a non-empty \"name\" argument is required");
    context_.agent_id = "a1";
    EXPECT_EQ(error(RecallMemoryTool(), {{"name", "x"}}), "Internal error: no stored credentials \u2014 sign in first");
    EXPECT_TRUE(seen().empty());

    sign_in();
    route_json("GET /api/v1/memory/agents/a1/memories/the%20gate", {{"name", "the gate"},
                                                                    {"mem_type", "insight"},
                                                                    {"description", "why"},
                                                                    {"body", ""},
                                                                    {"created_at", "2024-05-01T00:00:00Z"}});
    EXPECT_EQ(text_of(ok(RecallMemoryTool(), {{"name", " the gate\n"}})),
              "[the gate] (insight \u00b7 carved 2024-05-01) \u2014 why\n");
}

TEST_F(MemoryTools, CarveRecordFromTheArguments) {
    const std::string missing = "Invalid argument: a non-empty \"{}\" argument is required";
    struct Refusal {
        nlohmann::json args;
        std::string member;
    };
    const Refusal refusals[] = {
        {nlohmann::json::object(), "name"},
        {{{"name", 5}}, "name"},
        {{{"name", "n"}}, "description"},
        {{{"name", "n"}, {"description", "d"}, {"body", " "}}, "body"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(error(CarveMemoryTool(), r.args),
                  "Invalid argument: a non-empty \"" + r.member + "\" argument is required");
    }

    home_.write(".quorvane/projects.json",
                nlohmann::json{{"projects", {{{"path", root().string()}, {"label", "Shop"}}}}}.dump());
    const nlohmann::json base = {{"name", " n "}, {"description", "d "}, {"body", " b"}};
    struct Extra {
        nlohmann::json args;
        nlohmann::json expected;  // the optional members of the record
    };
    const Extra extras[] = {
        {{{"importance", 7}}, {{"importance", 1.0}}},     {{{"importance", -2}}, {{"importance", 0.0}}},
        {{{"importance", 0.35}}, {{"importance", 0.35}}}, {{{"importance", "0.9"}}, nlohmann::json::object()},
        {{{"type", ""}}, nlohmann::json::object()},       {{{"type", " odd "}}, {{"mem_type", " odd "}}},
    };
    for (const auto& e : extras) {
        nlohmann::json args = base;
        args.update(e.args);
        nlohmann::json expected = {{"name", "n"},
                                   {"description", "d"},
                                   {"body", "b"},
                                   {"project_tag", "Shop"},
                                   {"project_path", root().string()}};
        expected.update(e.expected);
        EXPECT_EQ(carve_record(args, context_).value(), expected) << e.args.dump();
    }
    EXPECT_TRUE(seen().empty());
}

TEST_F(MemoryTools, CarveSaysCarvedOrUpdated) {
    sign_in();
    context_.agent_id = "a/1";
    route("POST /api/v1/memory/agents/a%2F1/memories",
          {FakeReply::json(R"({"created":false})"), FakeReply::json(R"({"created":"no"})"), FakeReply::json("{}")});
    const nlohmann::json args = {{"name", " gate "}, {"description", "d"}, {"body", "b"}, {"importance", 1}};
    EXPECT_EQ(text_of(ok(CarveMemoryTool(), args)), "updated [gate] \u2014 it will be there next time");
    EXPECT_EQ(text_of(ok(CarveMemoryTool(), args)), "carved [gate] \u2014 it will be there next time");
    EXPECT_EQ(text_of(ok(CarveMemoryTool(), args)), "carved [gate] \u2014 it will be there next time");
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 3u);  // a context agent: only the posts
    EXPECT_NE(requests[0].body.find(R"("importance":1.0)"), std::string::npos) << requests[0].body;
}

TEST(StandingOrderText, DoorRendering) {
    const auto door = [](std::size_t count, std::uint64_t cap) {
        StandingOrderList list;
        list.cap = cap;
        for (std::size_t i = 1; i <= count; ++i)
            list.orders.push_back({"p" + std::to_string(i), "L" + std::to_string(i), std::nullopt, true});
        return list;
    };
    EXPECT_EQ(render_standing_orders(door(0, 1)), "your door is empty \u2014 1 slots free.");
    EXPECT_EQ(render_standing_orders(door(3, 5)),
              "your standing orders now:\n  1. L1\n  2. L2\n  3. L3\n2 slots free.");
    EXPECT_TRUE(render_standing_orders(door(4, 5)).ends_with("\n1 slot free."));
    EXPECT_TRUE(render_standing_orders(door(5, 5))
                    .ends_with("\nfull \u2014 pinning another means evicting one of these by its number."));

    const StandingOrderList read = standing_order_entries(nlohmann::json::parse(R"({"cap":-1,"pins":[
        {"id":"a","line":"Be brief","expires_at":"2025-01-31T12:00:00Z"},
        {"id":"b","line":"Ask first","expires_at":"","live":false},
        {"line":7,"live":"no"}]})"));
    EXPECT_EQ(read.cap, 5u);
    EXPECT_THAT(
        standing_order_lines(read.orders, 1),
        ElementsAre("  1. Be brief  [until 2025-01-31]", "  2. Ask first  [until ]  (not in force yet)", "  3. "));
    EXPECT_EQ(standing_order_entries(nlohmann::json::parse(R"({"cap":0,"pins":{}})")).cap, 0u);
    EXPECT_TRUE(standing_order_entries(nlohmann::json::parse(R"({"cap":0,"pins":{}})")).orders.empty());
}

TEST(StandingOrderText, OrderNumbers) {
    struct Case {
        nlohmann::json value;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {1, 0},
        {3, 2},
        {" 3 ", 2},
        {"+2", 1},
        {4, std::nullopt},
        {0, std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"3a", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {2.5, std::nullopt},
        {2.0, std::nullopt},
        {-1, std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {nlohmann::json::array({1}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_order_number(c.value, 3), c.index) << c.value.dump();
}

class StandingOrders : public MemoryService {
protected:
    StandingOrders() {
        sign_in();
        context_.agent_id = "a1";
    }
    static nlohmann::json door_of(std::size_t count, std::optional<int> cap = std::nullopt) {
        nlohmann::json pins = nlohmann::json::array();
        for (std::size_t i = 1; i <= count; ++i) {
            pins.push_back({{"id", "p" + std::to_string(i)}, {"line", "Rule " + std::to_string(i)}});
        }
        nlohmann::json door = {{"pins", pins}};
        if (cap) door["cap"] = *cap;
        return door;
    }
    void serve_doors(std::vector<nlohmann::json> doors) {
        std::vector<FakeReply> replies;
        for (const auto& d : doors) replies.push_back(FakeReply::json(d.dump()));
        route("GET /api/v1/memory/agents/a1/pins", std::move(replies));
    }
    std::vector<std::string> posted_bodies() const {
        std::vector<std::string> out;
        for (const auto& r : seen()) {
            if (r.method == "POST") out.push_back(r.body);
        }
        return out;
    }
};

TEST_F(StandingOrders, FullDoorAsksWhichToDrop) {
    serve_doors({door_of(5)});
    const std::string text = text_of(ok(PinStandingOrderTool(), {{"line", "Be brief"}}));
    EXPECT_TRUE(
        text.starts_with("your door is full, so pinning this means dropping one. Call again with \"evict\" "
                         "set to the number you want to lose.\nyour standing orders now:\n  1. Rule 1\n"))
        << text;
    EXPECT_TRUE(text.ends_with("full \u2014 pinning another means evicting one of these by its number.")) << text;
    EXPECT_TRUE(posted_bodies().empty());

    serve_doors({door_of(0, 0)});  // a cap of 0: always full
    EXPECT_TRUE(text_of(ok(PinStandingOrderTool(), {{"line", "x"}})).starts_with("your door is full"));
    EXPECT_TRUE(posted_bodies().empty());
}

TEST_F(StandingOrders, EvictDropsTheNamedOrder) {
    serve_doors({door_of(5), door_of(5)});
    route_json("POST /api/v1/memory/agents/a1/pins", {{"ok", true}});
    const std::string text =
        text_of(ok(PinStandingOrderTool(), {{"line", "  Be brief "}, {"evict", 2}, {"expires_at", "2025-03-01"}}));
    EXPECT_TRUE(
        text.starts_with("pinned (dropped \"Rule 2\") \u2014 it now rides every message.\nyour standing "
                         "orders now:\n"))
        << text;
    EXPECT_THAT(posted_bodies(), ElementsAre(R"({"evict":"p2","expires_at":"2025-03-01","line":"Be brief"})"));
}

TEST_F(StandingOrders, PinWithRoomAndRefusedNumbers) {
    serve_doors({door_of(1), door_of(2)});
    route_json("POST /api/v1/memory/agents/a1/pins", nlohmann::json::object());
    EXPECT_EQ(text_of(ok(PinStandingOrderTool(), {{"line", "New"}, {"evict", nullptr}, {"expires_at", ""}})),
              "pinned \u2014 it now rides every message.\nyour standing orders now:\n  1. Rule 1\n  2. Rule 2\n3 slots "
              "free.");
    EXPECT_THAT(posted_bodies(), ElementsAre(R"({"line":"New"})"));

    serve_doors({door_of(2)});
    EXPECT_EQ(text_of(ok(PinStandingOrderTool(), {{"line", "New"}, {"evict", "7"}})),
              "no standing order numbered \"7\" \u2014 your standing orders now:\n  1. Rule 1\n  2. Rule 2\n3 slots "
              "free.");
    EXPECT_TRUE(text_of(ok(PinStandingOrderTool(), {{"line", "New"}, {"evict", 2.5}}))
                    .starts_with("no standing order numbered 2.5 \u2014 "));
    EXPECT_EQ(posted_bodies().size(), 1u);
    EXPECT_EQ(error(PinStandingOrderTool(), {{"line", 3}}),
              "Invalid argument: a non-empty \"line\" argument is required");
}

TEST_F(StandingOrders, PinFailuresPassThrough) {
    route("GET /api/v1/memory/agents/a1/pins", {FakeReply::text("", 404)});
    EXPECT_EQ(error(PinStandingOrderTool(), {{"line", "x"}}), "Internal error: pins endpoint returned nothing");
    serve_doors({door_of(1)});
    route_json("POST /api/v1/memory/agents/a1/pins", {{"detail", "too long"}}, 422);
    EXPECT_EQ(error(PinStandingOrderTool(), {{"line", "x"}}),
              "Internal error: POST " + url("/api/v1/memory/agents/a1/pins") + ": too long");
}

TEST_F(StandingOrders, Unpin) {
    serve_doors({door_of(0)});
    EXPECT_EQ(text_of(ok(UnpinStandingOrderTool(), {{"number", 9}})), "your door is empty \u2014 5 slots free.");

    serve_doors({door_of(2)});
    EXPECT_EQ(text_of(ok(UnpinStandingOrderTool(), nlohmann::json::object())),
              "tell me which one by its number. your standing orders now:\n  1. Rule 1\n  2. Rule 2\n3 slots free.");

    serve_doors({door_of(2), door_of(1)});
    route("DELETE /api/v1/memory/agents/a1/pins/p1", {FakeReply::text("", 204)});
    EXPECT_EQ(text_of(ok(UnpinStandingOrderTool(), {{"number", nullptr}, {"pin", 1}})),
              "unpinned \"Rule 1\".\nyour standing orders now:\n  1. Rule 1\n4 slots free.");
    EXPECT_EQ(seen_lines().back(), "GET /api/v1/memory/agents/a1/pins");
    EXPECT_EQ(seen_lines()[seen_lines().size() - 2], "DELETE /api/v1/memory/agents/a1/pins/p1");
}

TEST(MemoryRegistration, StandardOrderAndTheMemorySwitch) {
    quorvane::testing::TempDir dir;
    auto dispatcher = ToolDispatcher::standard(ToolContext(dir.path()), nullptr);
    std::vector<std::string> memory;
    for (const auto& d : dispatcher.definitions()) {
        if (d.category == "memory") memory.push_back(d.name);
    }
    EXPECT_THAT(memory, ElementsAre("recall_memory", "carve_memory", "pin_standing_order", "unpin_standing_order",
                                    "write_whiteboard", "channel_post", "channel_read"));
    const std::size_t all = dispatcher.size();
    dispatcher.apply_memory_setting(true);
    EXPECT_EQ(dispatcher.size(), all);
    dispatcher.apply_memory_setting(false);
    EXPECT_EQ(dispatcher.size(), all - 7);
    for (const auto& d : dispatcher.definitions()) EXPECT_NE(d.category, "memory") << d.name;
}

}  // namespace
}  // namespace quorvane::agent_tools
