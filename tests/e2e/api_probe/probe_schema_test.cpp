// The schema a definition asks for, as quorvane_api_probe opens and applies
// it: unique rules of collections whose names run into each other, and names
// the database keeps for itself.
#include <gtest/gtest.h>

#include "probe_support.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace qv_api_probe;
using quorvane::testing::TempDir;

json op(const std::string& name, json members = json::object()) {
    members["op"] = name;
    return members;
}

std::string collection_file(const std::string& field, bool unique) {
    return json{{"fields", json::array({{{"name", field}, {"type", "text"}, {"unique", unique}}})}}.dump();
}

// "order" with "items_sku" and "order_items" with "sku": their unique rules
// are two rules on two tables, however the names read side by side.
void define(const TempDir& dir, bool order_unique, bool items_unique) {
    dir.write("shop/api/quorvane-api.json", R"({"port": 8642, "origins": []})");
    dir.write("shop/api/collections/order.json", collection_file("items_sku", order_unique));
    dir.write("shop/api/collections/order_items.json", collection_file("sku", items_unique));
}

// Two records with one value in each collection: the code of each second create.
std::vector<json> twice_each() {
    std::vector<json> out;
    for (const auto& [collection, field] : {std::pair{"order", "items_sku"}, std::pair{"order_items", "sku"}})
        for (int i = 0; i < 2; ++i)
            out.push_back(op("create", {{"collection", collection}, {"body", {{field, "A-1"}}}}));
    return out;
}

std::string second_outcome(const std::vector<json>& answers, std::size_t first) {
    const json& answer = answers.at(first + 1);
    return answer.contains("ok") ? "stored" : answer.at("err").at("code").get<std::string>();
}

TEST(ApiProbeSchema, UniqueRulesOfCollectionsWhoseNamesRunTogetherEachHoldOnTheirOwnTable) {
    struct Case {
        bool order_unique, items_unique;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string("order.items_sku ") + (c.order_unique ? "unique" : "not unique") +
                     ", order_items.sku " + (c.items_unique ? "unique" : "not unique"));
        TempDir dir;
        define(dir, c.order_unique, c.items_unique);
        std::vector<json> requests = {op("status")};
        for (auto& r : twice_each()) requests.push_back(std::move(r));
        const auto run = run_session(dir / "shop", requests);
        ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
        ASSERT_EQ(run.answers.size(), 5u);
        // Nothing is left to do once the engine is open.
        EXPECT_EQ(run.answers.at(0).at("ok").at("pending").at("steps"), json::array()) << run.answers.at(0);
        EXPECT_EQ(second_outcome(run.answers, 1), c.order_unique ? "taken" : "stored");
        EXPECT_EQ(second_outcome(run.answers, 3), c.items_unique ? "taken" : "stored");
    }

    // Both unique, then one rule dropped: the other table keeps its own.
    TempDir dir;
    define(dir, true, true);
    ASSERT_EQ(run_session(dir / "shop", {op("status")}).exit_code, 0);
    for (const auto& [order_unique, items_unique] : {std::pair{false, true}, std::pair{true, false}}) {
        SCOPED_TRACE(order_unique ? "order_items.sku no longer unique" : "order.items_sku no longer unique");
        define(dir, order_unique, items_unique);
        std::vector<json> requests = {op("apply", {{"allow_delete", false}}), op("status")};
        for (auto& r : twice_each()) requests.push_back(std::move(r));
        const auto run = run_session(dir / "shop", requests);
        ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
        ASSERT_EQ(run.answers.size(), 6u);
        EXPECT_EQ(run.answers.at(1).at("ok").at("pending").at("steps"), json::array()) << run.answers.at(1);
        EXPECT_EQ(second_outcome(run.answers, 2), order_unique ? "taken" : "stored");
        EXPECT_EQ(second_outcome(run.answers, 4), items_unique ? "taken" : "stored");
        // The values of this round are gone before the next one.
        exec_db(dir / "shop" / ".quorvane-api" / "data.db", "DELETE FROM \"order\"; DELETE FROM \"order_items\"");
    }
}

TEST(ApiProbeSchema, ACollectionNamedAsTheDatabaseNamesItsOwnTablesIsAProblemOfItsFile) {
    TempDir dir;
    dir.write("shop/api/quorvane-api.json", R"({"port": 8642, "origins": []})");
    dir.write("shop/api/collections/posts.json", collection_file("title", false));
    const json logs = {{"name", "sqlite_logs"}, {"fields", json::array({{{"name", "line"}, {"type", "text"}}})}};
    const auto run = run_session(dir / "shop", {op("write_collection", {{"collection", logs}}), op("status")});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    // The writer refuses it, so the API keeps running on what it had.
    EXPECT_EQ(run.answers.at(0).at("err").at("problems"),
              json::array({{{"at", "api/collections/sqlite_logs.json"},
                            {"message",
                             "the collection name \"sqlite_logs\" begins with sqlite_, which the database keeps for "
                             "its own tables"}}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "shop/api/collections/sqlite_logs.json"));
    EXPECT_EQ(run.answers.at(1).at("ok").at("problems"), json::array());

    // Written by hand, it is named among the definition's problems.
    dir.write("shop/api/collections/sqlite_logs.json", logs.dump());
    const auto opened = run_session(dir / "shop", {op("status")});
    EXPECT_EQ(opened.exit_code, 1);
    ASSERT_EQ(opened.answers.size(), 1u);
    const std::string message = opened.answers.at(0).at("err").at("message");
    EXPECT_TRUE(
        message.contains("api/collections/sqlite_logs.json: the collection name \"sqlite_logs\" begins with "
                         "sqlite_"))
        << message;
}

}  // namespace
