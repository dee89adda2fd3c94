/*
 * Checks the shared server state: which project is active, how it is refreshed or replaced, and
 * what holders of its shared handles see. state_with() builds each state over an in-memory store
 * with a fixed project root, which is kept apart from the optional active project.
 */
#include <gtest/gtest.h>

#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/common/app_state.hpp"

namespace quorvane::server {
namespace {

ActiveProject entry(std::string path, std::string label, bool active) {
    ActiveProject p;
    p.path = std::move(path);
    p.label = std::move(label);
    p.active = active;
    return p;
}

std::unique_ptr<AppState> state_with(std::optional<ActiveProject> active) {
    auto store = core::Store::open_in_memory();
    EXPECT_TRUE(store);
    return make_app_state(AppStateParts{std::move(*store), "/work/p", std::move(active),
                                        std::make_shared<core::EventBus>(),
                                        std::make_shared<const std::filesystem::path>("/h/projects.json")});
}

TEST(AppState, NoProjectModeHasNoActiveProjectOrRoot) {
    auto state = state_with(std::nullopt);
    EXPECT_FALSE(state->active_project());
    EXPECT_FALSE(state->active_root());
    // A refresh updates an active project but doesn't create one, even when the path equals the
    // project root.
    state->refresh_active_project(entry("/work/p", "P", true));
    EXPECT_FALSE(state->active_project());
    EXPECT_EQ(state->active_project_root(), "/work/p");
}

TEST(AppState, RefreshOnlyFollowsTheSamePathByteForByte) {
    auto state = state_with(entry("/work/p", "P", true));
    // Letter case, a trailing slash and another name each count as a different path, so the label
    // stays "P".
    for (const char* other : {"/work/P", "/work/p/", "/work/q"}) {
        state->refresh_active_project(entry(other, "changed", true));
        EXPECT_EQ(state->active_project()->label, "P") << other;
    }
    // The entry says inactive, yet the project stays active afterwards: a refresh brings in the
    // new label without switching the project off.
    state->refresh_active_project(entry("/work/p", "Renamed", false));
    auto now = state->active_project();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->label, "Renamed");
    EXPECT_TRUE(now->active);
    EXPECT_EQ(state->active_root(), std::filesystem::path("/work/p"));
}

TEST(AppState, ChangesAreSharedByEveryHolderOfTheHandles) {
    auto state = state_with(std::nullopt);
    // The handle is copied before the change, so seeing "/x" through it proves that
    // set_active_project writes into the shared slot instead of swapping the slot for a new one.
    auto slot = state->active_project_slot;
    state->set_active_project(entry("/x", "X", true));
    EXPECT_EQ(slot->get()->path, "/x");
    state->set_active_project(std::nullopt);
    EXPECT_FALSE(state->active_project());
    // fetch_add returns the value before the addition, so 0 means that the counter starts at zero.
    EXPECT_EQ(state->watch_generation->fetch_add(1), 0u);
    bool expected = false;
    EXPECT_TRUE(state->reindex_running->compare_exchange_strong(expected, true));
    expected = false;
    // The flag is already true, so a second claim expecting false fails; this is how one caller at
    // a time can hold the reindex.
    EXPECT_FALSE(state->reindex_running->compare_exchange_strong(expected, true));
}

TEST(AppState, UrlsCarryTheBoundPort) {
    auto state = state_with(std::nullopt);
    set_server_port(*state, 41234);
    EXPECT_EQ(state->base_url, "http://127.0.0.1:41234");
    EXPECT_EQ(state->sync_url, "http://127.0.0.1:41234/api/claude/synced");
}

}  // namespace
}  // namespace quorvane::server
