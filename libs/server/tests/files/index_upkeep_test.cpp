// A saved file is re-indexed at once, on a real project store and full-text index.
#include <gtest/gtest.h>

#include "quorvane/core/path.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/server/files/workspace_paths.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;

class IndexUpkeep : public ::testing::Test {
protected:
    quorvane::testing::TempDir home;
    // Members are built in declaration order, so home has to stay above this one, which reads its
    // path.
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    fs::path root;
    std::optional<core::Store> store;
    core::EventBus bus;

    void SetUp() override {
        home.write("proj/src/a.rs", "fn a() {}\n");
        auto opened = core::Store::open_for_project(home.path() / "proj");
        ASSERT_TRUE(opened) << opened.error().display();
        store.emplace(std::move(opened->store));
        // Only the store was moved out above, so the root beside it is still whole. Tests build
        // their paths from it, to match the root the store was opened with.
        root = opened->root;
    }
};

TEST_F(IndexUpkeep, AWrittenFileIsIndexedWithItsLanguageAndAnnounced) {
    // Subscribed before the re-index, since try_recv below takes what has already arrived.
    auto events = bus.subscribe();
    home.write("proj/src/new.rs", "fn new() {}\n");
    reindex_written_file(*store, root, root / "src" / "new.rs", bus);
    auto row = store->get_file(core::path_text(root / "src" / "new.rs"));
    // Two layers are checked: the lookup itself succeeded, and it found a row.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->language, "rust");
    auto received = events.try_recv();
    ASSERT_TRUE(received.is_event());
    EXPECT_NE(received.event->to_json_text().find("StoreFileUpserted"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::server
