// The index build writes its rows in long transactions on a connection of its
// own, with the user's state files attached beside the index as on every
// store. Those transactions must hold the index file alone: while a build
// runs, the server goes on writing the user's state (tabs, UI state, theme)
// through its own store in the same folder.
#include "index/indexer_batches.hpp"
#include "store/store_sql.hpp"

#include <quorvane/core/store/store.hpp>
#include <quorvane/testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

class IndexWriteLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(folder_);
        auto live = Store::open(folder_ / "quorvane.db");
        ASSERT_TRUE(live) << display(live.error());
        live_.emplace(std::move(*live));
        // A refused write shows at once instead of after the busy time-out.
        ASSERT_TRUE(live_->connection().exec("PRAGMA busy_timeout=0;"));
        auto build = Store::create_for_first_build(folder_ / "staging.db");
        ASSERT_TRUE(build) << display(build.error());
        build_.emplace(std::move(*build));
    }

    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().string()};
    stdfs::path folder_ = home_.path() / "index";
    std::optional<Store> live_;
    std::optional<Store> build_;
};

TEST_F(IndexWriteLocksTest, TheServersStateWritesGoOnWhileABuildHoldsAWrite) {
    struct Case {
        const char* how;
        // opens the build's write and keeps it open until `inside` returns
        std::function<void(Store&, const std::function<void()>&)> hold;
    };
    const Case cases[] = {
        {"a batch of files",
         [](Store& build, const std::function<void()>& inside) {
             BatchTransactions batches(build);
             ASSERT_TRUE(batches.before_file());
             ASSERT_TRUE(build.connection().exec("INSERT INTO metadata (key, value) VALUES ('batch', '1');"));
             inside();
             ASSERT_TRUE(batches.commit());
         }},
        {"a write scope of the build",
         [](Store& build, const std::function<void()>& inside) {
             auto scope = detail::WriteScope::begin_index(build.connection());
             ASSERT_TRUE(scope) << display(scope.error());
             ASSERT_TRUE(scope->owns_transaction());
             ASSERT_TRUE(build.connection().exec("INSERT INTO metadata (key, value) VALUES ('scope', '1');"));
             inside();
             ASSERT_TRUE(scope->commit());
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string n = std::to_string(round++);
        c.hold(*build_, [&] {
            // the project's state file, then the user's own (a theme key)
            auto project = live_->set_ui_state("explorer-open-state", "[\"" + n + "\"]");
            EXPECT_TRUE(project) << display(project.error());
            auto user = live_->set_ui_state("theme.preset", "\"" + n + "\"");
            EXPECT_TRUE(user) << display(user.error());
            auto channel = live_->create_channel("tab-" + n, "Tab", "file", "file", "a.c", "visual");
            EXPECT_TRUE(channel) << display(channel.error());
        });
        auto kept = live_->get_ui_state("explorer-open-state");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->value_or(""), "[\"" + n + "\"]");
    }
    // The build's own rows are there, in its own file.
    auto rows = build_->connection().prepare("SELECT COUNT(*) FROM metadata WHERE key IN ('batch', 'scope')");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->step());
    EXPECT_EQ(rows->column<std::int64_t>(0), 2);
}

TEST_F(IndexWriteLocksTest, AnIndexWriteHoldsTheIndexFileFromItsStart) {
    // as a watcher's or a save's write of the live index does: no other
    // connection writes the index between its start and its commit
    auto scope = detail::WriteScope::begin_index(live_->connection());
    ASSERT_TRUE(scope);
    base::OpenOptions options;
    options.busy_timeout = std::chrono::milliseconds(0);
    auto other = base::Connection::open(folder_ / "quorvane.db", options);
    ASSERT_TRUE(other);
    constexpr std::string_view write = "INSERT OR REPLACE INTO metadata (key, value) VALUES ('other', '1');";
    EXPECT_FALSE(other->exec(write));
    ASSERT_TRUE(scope->commit());
    EXPECT_TRUE(other->exec(write));
}

}  // namespace
}  // namespace quorvane::core
