// Read routes answer while another call holds the store lock with a write
// transaction open: they read a snapshot of their own, not the locked store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

class ReadsBesideWrites : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        root = fs::canonical(home.path()) / "shop";
        fs::create_directories(root / "src");
        std::ofstream(root / "src" / "cart.ts") << "export function cart_total(): number {\n  return 1;\n}\n";
        const fs::path index = home.path() / "index";
        fs::create_directories(index);
        ASSERT_TRUE(core::index_project(root, index / "quorvane.db", index / "fulltext"));
        auto store = core::Store::open(index / "quorvane.db");
        ASSERT_TRUE(store) << store.error().display();
        state = make_app_state(AppStateParts{std::move(*store), root, std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(home.path() / "projects.json")});
        router = build_router(*state);
    }

    net::Response get(const std::string& target) {
        net::Request request = testing::page_request("GET", target);
        return router.dispatch(request);
    }

    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    fs::path root;
    std::unique_ptr<AppState> state;
    net::Router router;
};

TEST_F(ReadsBesideWrites, ASearchAndAFileReadAnswerWhileAWriteTransactionIsHeldUnderTheLock) {
    // Declared first, so that on a failure the lock below is released before
    // these wait for their reads.
    std::future<net::Response> search;
    std::future<net::Response> content;
    // Another call holds the store lock in the middle of a write.
    auto held = core::lock_store(*state->store);
    ASSERT_TRUE(held->connection().exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(held->connection().exec("DELETE FROM symbols"));

    // Run elsewhere so that a read that waited for the lock would show as a
    // timeout here rather than hang the test.
    search = std::async(std::launch::async, [&] { return get("/api/search?q=cart_total"); });
    content = std::async(std::launch::async, [&] { return get("/api/file-content/src%2Fcart.ts"); });
    ASSERT_EQ(search.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the search waited for the lock";
    ASSERT_EQ(content.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the file read waited";

    const auto found = search.get();
    ASSERT_EQ(found.status, 200) << found.body;
    const auto symbols = nlohmann::json::parse(found.body)["symbols"];
    ASSERT_EQ(symbols.size(), 1u) << "the last commit, not the open change: " << found.body;
    EXPECT_EQ(symbols[0]["file"], "src/cart.ts");
    const auto file = content.get();
    ASSERT_EQ(file.status, 200) << file.body;
    EXPECT_EQ(nlohmann::json::parse(file.body)["path"], "src/cart.ts");

    ASSERT_TRUE(held->connection().exec("ROLLBACK"));
}

}  // namespace
}  // namespace quorvane::server
