/*
 * Exercises two parts of the store through its public calls and a few raw SQL statements:
 * key/value UI state split between user and project, and the ordered channel list with its
 * per-channel state. The UI tests hold two project stores open side by side, so writing through
 * one and reading through the other shows which keys are shared. The channel tests work on one
 * in-memory store and compare the whole list after a change. Error cases also check that earlier
 * data survives and, where several writes belong together, that no transaction stays open.
 */
#include "quorvane/core/store/store.hpp"

#include "store_test_support.hpp"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

using testing::ok;

TEST(GlobalUiKey, UsesOneCaseSensitivePrefixRule) {
    struct Case {
        const char* key;
        bool global;
    };
    // A key is global when it starts with a whole listed prefix, compared by case. The dot counts,
    // so "theme" fails where "theme.dark" passes. "graph3d.nodeStyle" needs nothing after it and
    // also covers "graph3d.nodeStyleSize", but the shorter "graph3d.node" does not reach it.
    const Case cases[] = {
        {"theme.dark", true},
        {"graph3d.nodeStyle", true},
        {"graph3d.nodeStyleSize", true},
        {"chat.emoji-picker", true},
        {"speech.voice", true},
        {"Theme.dark", false},
        {"graph3d.node", false},
        {"editor.font-size", false},
        {"", false},
        {"theme", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_global_ui_key(c.key), c.global) << c.key;
}

class UiStateTest : public testing::StoreTest {
protected:
    Store project_a = open_index("a");
    Store project_b = open_index("b");

    // Counts the tombstone rows for one key in the global database, past the store's own API.
    // Either store could be passed, since both see the same global tables.
    std::int64_t tombstones(Store& store, const std::string& key) {
        auto stmt = store.connection()
                        .prepare_uncached("SELECT COUNT(*) FROM global_state.ui_state_tombstones WHERE key = ?1")
                        .value();
        EXPECT_TRUE(stmt.bind(1, key).has_value());
        // COUNT(*) yields one row even when nothing matches, so a step without a row is a failure
        // here and not a zero.
        EXPECT_TRUE(stmt.step().value());
        return stmt.column<std::int64_t>(0);
    }
};

TEST_F(UiStateTest, GlobalKeysFollowTheUserAndProjectKeysStayPut) {
    ok(project_a.set_ui_state("theme.mode", "dark"));
    ok(project_a.set_ui_state("editor.tab-size", "4"));
    ok(project_a.set_ui_state("editor.tab-size", "2"));

    EXPECT_EQ(ok(project_a.get_ui_state("editor.tab-size")), "2");
    // project_b was opened before this value was written, so the read must reach the shared table
    // and not a copy taken at opening.
    EXPECT_EQ(ok(project_b.get_ui_state("theme.mode")), "dark");
    EXPECT_EQ(ok(project_b.get_ui_state("editor.tab-size")), std::nullopt);
}

TEST_F(UiStateTest, DeletingAGlobalKeyTombstonesIt) {
    ok(project_a.set_ui_state("sky.enabled", "1"));
    ok(project_a.delete_ui_state("sky.enabled"));
    EXPECT_EQ(ok(project_b.get_ui_state("sky.enabled")), std::nullopt);
    EXPECT_EQ(tombstones(project_a, "sky.enabled"), 1);

    // A stale project copy does not bring it back on the next opening.
    ASSERT_TRUE(project_b.connection()
                    .exec("INSERT INTO user_state.ui_state (key, value) VALUES ('sky.enabled', 'stale')")
                    .has_value());
    // The stale row went in by raw SQL because set_ui_state would have stored this key globally.
    // Opening index "b" a second time runs the opening steps again with that row in place.
    Store reopened = open_index("b");
    EXPECT_EQ(ok(reopened.get_ui_state("sky.enabled")), std::nullopt);

    // Setting it in bulk leaves the tombstone; setting it singly removes it.
    const KeyValue pairs[] = {{"sky.enabled", "2"}, {"editor.x", "y"}};
    // One global and one project key in the same call: each pair is stored by its own key, so
    // project_b sees the first.
    ok(project_a.set_ui_state_many(pairs));
    EXPECT_EQ(ok(project_b.get_ui_state("sky.enabled")), "2");
    // A value and a tombstone for the same key can exist together; the read above returns "2"
    // regardless of the tombstone.
    EXPECT_EQ(tombstones(project_a, "sky.enabled"), 1);
    ok(project_a.set_ui_state("sky.enabled", "3"));
    EXPECT_EQ(tombstones(project_a, "sky.enabled"), 0);

    // A project key is simply removed, without tombstone.
    ok(project_a.delete_ui_state("editor.x"));
    EXPECT_EQ(ok(project_a.get_ui_state("editor.x")), std::nullopt);
    EXPECT_EQ(tombstones(project_a, "editor.x"), 0);
}

TEST_F(UiStateTest, DeleteAndTombstoneAreOneUnit) {
    ok(project_a.set_ui_state("sky.enabled", "1"));
    // Make the tombstone write fail: the delete must not stay behind alone.
    ASSERT_TRUE(project_a.connection()
                    .exec("CREATE TRIGGER global_state.no_tombstones BEFORE INSERT ON ui_state_tombstones "
                          "BEGIN SELECT RAISE(ABORT, 'tombstones refused'); END")
                    .has_value());
    // RAISE(ABORT) undoes only the failing insert and leaves an enclosing transaction open. The
    // store itself therefore has to roll back the delete that came before it, which the next
    // checks confirm: the value is still "1" and no transaction remains.
    auto failed = project_a.delete_ui_state("sky.enabled");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::Database);
    EXPECT_EQ(ok(project_a.get_ui_state("sky.enabled")), "1");
    EXPECT_FALSE(project_a.in_transaction());
}

TEST_F(UiStateTest, ListsProjectRowsBeforeGlobalRows) {
    ok(project_a.set_ui_state("theme.a", "1"));
    ok(project_a.set_ui_state("themes", "2"));
    ok(project_a.set_ui_state("Theme.b", "3"));
    ok(project_a.set_ui_state("other", "4"));
    // The prefix matches without regard to case here, unlike the global key rule: theme.a, themes
    // and Theme.b are found, other is not. Of these three only theme.a is global.
    const auto rows = ok(project_a.list_ui_state("theme"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.back(), (KeyValue{"theme.a", "1"}));  // the global row comes last
    // An empty prefix lists all rows, project and global together.
    EXPECT_EQ(ok(project_a.list_ui_state("")).size(), 4u);
    // The underscore stands for any one character, so "t_eme." fits "theme.a" and "Theme.b".
    // "themes" drops out because it has an "s" where the dot is required.
    EXPECT_EQ(ok(project_a.list_ui_state("t_eme.")).size(), 2u);  // LIKE wildcards
}

class ChannelsTest : public testing::StoreTest {
protected:
    Store store = memory();

    Channel create(const std::string& id) {
        return ok(store.create_channel(id, "Label " + id, "file", "file", "src/" + id, "visual"));
    }

    // Reduces the list to id and active flag for short comparisons. It also checks that positions
    // run 0, 1, 2 without gaps, so each call after a deletion proves the remaining channels were
    // renumbered.
    std::vector<std::pair<std::string, bool>> tabs() {
        std::vector<std::pair<std::string, bool>> out;
        const auto channels = ok(store.list_channels());
        for (std::size_t i = 0; i < channels.size(); ++i) {
            EXPECT_EQ(channels[i].position, static_cast<std::int64_t>(i));
            out.emplace_back(channels[i].id, channels[i].active);
        }
        return out;
    }
};

using Tabs = std::vector<std::pair<std::string, bool>>;

TEST_F(ChannelsTest, CreatedChannelsAppendAndOnlyTheLastIsActive) {
    const auto first = create("a");
    EXPECT_EQ(first.position, 0);
    EXPECT_TRUE(first.active);
    EXPECT_FALSE(first.created_at.empty());
    create("b");
    create("c");
    EXPECT_EQ(tabs(), (Tabs{{"a", false}, {"b", false}, {"c", true}}));

    auto duplicate = store.create_channel("a", "x", "file", "file", "x", "visual");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind, Error::Kind::Database);
    // The refused insert must not have switched off the active channel: c is still active and no
    // fourth row exists.
    EXPECT_EQ(tabs(), (Tabs{{"a", false}, {"b", false}, {"c", true}}));

    // Compares the exact text, so key order and the number and boolean forms matter. The value was
    // returned when "a" was created, so it still says active although "c" has taken over since.
    // The creation time varies and is inserted from the value itself.
    EXPECT_EQ(first.to_json().dump(),
              R"({"id":"a","label":"Label a","icon":"file","target_type":"file","target_path":"src/a",)"
              R"("view_mode":"visual","position":0,"active":true,"created_at":")" +
                  first.created_at + R"("})");
}

TEST_F(ChannelsTest, DeletingPicksTheSuccessor) {
    struct Case {
        const char* name;
        std::vector<std::string> created;
        // When absent, the channel created last stays the active one.
        std::optional<std::string> activate;
        std::string removed;
        std::optional<std::string> result;
        Tabs after;
    };
    // Removing the active channel activates the one that followed it, or the previous one if it
    // was last: without b, c takes over; without c, b does. Removing an inactive channel returns
    // the id that is still active.
    const Case cases[] = {
        {"active middle", {"a", "b", "c"}, "b", "b", "c", {{"a", false}, {"c", true}}},
        {"active last", {"a", "b", "c"}, std::nullopt, "c", "b", {{"a", false}, {"b", true}}},
        {"only one", {"a"}, std::nullopt, "a", std::nullopt, {}},
        {"inactive", {"a", "b", "c"}, std::nullopt, "a", "c", {{"b", false}, {"c", true}}},
        {"unknown", {"a"}, std::nullopt, "zzz", "a", {{"a", true}}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty store, because the cases reuse the same ids.
        store = memory();
        for (const auto& id : c.created) create(id);
        if (c.activate) ok(store.activate_channel(*c.activate));
        const auto result = ok(store.delete_channel(c.removed));
        if (c.removed == "zzz") {
            EXPECT_EQ(result, std::nullopt) << c.name;  // nothing changed
        } else {
            EXPECT_EQ(result, c.result) << c.name;
        }
        EXPECT_EQ(tabs(), c.after) << c.name;
    }
}

TEST_F(ChannelsTest, UpdatesOnlyTheGivenFields) {
    const auto before = create("a");
    ChannelUpdate update;
    update.label = "Renamed";
    ok(store.update_channel("a", update));
    auto after = *ok(store.get_channel("a"));
    EXPECT_EQ(after.label, "Renamed");
    // With the old label put back, one comparison of the whole value proves that no other field
    // changed.
    after.label = before.label;
    EXPECT_EQ(after, before);

    // An update without fields and an update of an unknown id both succeed; the latter must not
    // create a row.
    ok(store.update_channel("a", ChannelUpdate{}));
    ok(store.update_channel("missing", update));
    EXPECT_EQ(ok(store.get_channel("missing")), std::nullopt);

    ok(store.activate_channel("missing"));  // every channel is inactive now
    EXPECT_EQ(tabs(), (Tabs{{"a", false}}));
}

TEST_F(ChannelsTest, ChannelStateBelongsToAnExistingChannel) {
    create("a");
    ok(store.set_channel_state("a", "scroll", "10"));
    ok(store.set_channel_state("a", "scroll", "20"));
    const KeyValue pairs[] = {{"cursor", "3"}, {"fold", "[]"}};
    ok(store.set_channel_state_many("a", pairs));
    EXPECT_EQ(ok(store.get_channel_state("a", "scroll")), "20");
    // Three keys, not four: the second write to "scroll" replaced the first.
    EXPECT_EQ(ok(store.list_channel_state("a")).size(), 3u);

    auto missing = store.set_channel_state("ghost", "k", "v");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(display(missing.error()), "Not found: No channel ghost");

    // The bulk call reports the same missing channel, stores none of the pairs and closes its
    // transaction.
    auto many = store.set_channel_state_many("ghost", pairs);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "No channel ghost");
    EXPECT_TRUE(ok(store.list_channel_state("ghost")).empty());
    EXPECT_FALSE(store.in_transaction());

    ok(store.delete_channel("a"));
    // The state goes with its channel, so a later channel of the same id would not inherit it.
    EXPECT_TRUE(ok(store.list_channel_state("a")).empty());
}

}  // namespace
}  // namespace quorvane::core
