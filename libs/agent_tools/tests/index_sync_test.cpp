/*
 * Runs the file tools in a temporary workspace and checks how their changes reach the project
 * store's symbols and the separate full-text index. The fixture opens the store and hands it to
 * each tool; the index follows only once go_live has put an event bus into the tool context.
 * Results are read back from the store and the search folder, so a test sees what was really
 * written and not just what the tool answered. The last test needs no workspace: it checks how a
 * change maps to a watch event.
 */
#include <quorvane/agent_tools/filesystem/create_file.hpp>
#include <quorvane/agent_tools/filesystem/delete_path.hpp>
#include <quorvane/agent_tools/filesystem/edit_file.hpp>
#include <quorvane/agent_tools/filesystem/index_sync.hpp>
#include <quorvane/agent_tools/filesystem/move_path.hpp>
#include <quorvane/base/log.hpp>
#include <quorvane/core/bus.hpp>
#include <quorvane/core/registry/project_paths.hpp>
#include <quorvane/core/search/search_index.hpp>
#include <quorvane/core/store/store_lock.hpp>
#include <quorvane/core/store/symbols.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <sstream>

#include "tool_test_support.hpp"

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using ::testing::UnorderedElementsAre;

// A workspace whose project index is open, as the server holds it.
class IndexSyncTest : public test_support::Workspace {
protected:
    // root_ comes from the opened store and is also given to the tool context, so the paths that
    // tools index and the paths that tests expect share one spelling.
    IndexSyncTest() {
        auto opened = core::Store::open_for_project(root());
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
        root_ = opened->root;
        store_ = std::make_shared<core::StoreLock>(std::move(opened->store));
        context_.workspace_root = root_;
    }

    // Must run before the tool call whose changes should be indexed.
    void go_live() { context_.with_host(std::make_shared<core::EventBus>()); }

    std::vector<std::string> indexed_symbols() {
        auto guard = core::lock_store(*store_);
        std::vector<std::string> out;
        const auto symbols = core::list_symbols(*guard).value();
        for (const auto& s : symbols) out.push_back(s.symbol.name + "@" + s.path);
        return out;
    }
    // The store looks files up by absolute path, hence the join with root_.
    bool indexed(const std::string& rel) {
        auto guard = core::lock_store(*store_);
        return guard->get_file((root_ / rel).string()).value().has_value();
    }
    // Opens the index anew on each call. An index that cannot open also counts as 0, so a zero
    // alone does not tell a missing index from an empty one.
    std::size_t full_text_hits(const std::string& query) {
        auto search = core::SearchIndex::open(core::search_index_dir(root_).value());
        return search ? search->search(query, 10).value().size() : 0;
    }

    stdfs::path root_;
    StoreHandle store_;
};

TEST_F(IndexSyncTest, WithALiveSinkEveryChangeReachesTheIndexAtOnce) {
    go_live();
    const std::string mod = (root_ / "pkg/mod.py").string();
    CreateFileTool create(store_);
    ok(create, {{"path", "pkg/mod.py"}, {"content", "def greet():\n    return 'hi'\n"}});
    EXPECT_THAT(indexed_symbols(), UnorderedElementsAre("greet@" + mod));
    EXPECT_EQ(full_text_hits("greet"), 1u);

    EditFileTool edit(store_);
    // The match below is exact, so a leftover greet symbol from before the edit would fail it.
    ok(edit, {{"path", "pkg/mod.py"}, {"edits", {{{"type", "replace"}, {"search", "greet"}, {"replace", "welcome"}}}}});
    EXPECT_THAT(indexed_symbols(), UnorderedElementsAre("welcome@" + mod));

    MovePathTool move(store_);
    ok(move, {{"sources", {"pkg/mod.py"}}, {"destination", "pkg/renamed.py"}});
    EXPECT_FALSE(indexed("pkg/mod.py"));
    EXPECT_THAT(indexed_symbols(), UnorderedElementsAre("welcome@" + (root_ / "pkg/renamed.py").string()));

    DeleteTool remove(store_);
    ok(remove, {{"paths", {"pkg"}}, {"force", true}});
    EXPECT_TRUE(indexed_symbols().empty());
    EXPECT_EQ(full_text_hits("welcome"), 0u);
}

TEST_F(IndexSyncTest, TheNoOpSinkOpensAndTouchesNothing) {
    CreateFileTool create(store_);
    ok(create, {{"path", "a.py"}, {"content", "def f():\n    pass\n"}});
    EXPECT_EQ(dir_.read("a.py"), "def f():\n    pass\n");
    EXPECT_FALSE(indexed("a.py"));
    // The fixture has already opened the store, but the full-text folder appears only when the
    // sync opens; its absence shows that the sync stayed off.
    EXPECT_FALSE(stdfs::exists(core::search_index_dir(root_).value()));
    EXPECT_FALSE(IndexSync::open(store_, context_).is_on());

    go_live();  // a live sink without an open store is off as well
    EXPECT_FALSE(IndexSync::open(nullptr, context_).is_on());
}

TEST_F(IndexSyncTest, AnIndexThatCannotOpenWarnsOnceAndChangesNoAnswer) {
    go_live();
    const stdfs::path fulltext = core::search_index_dir(root_).value();
    // Only the parent is created, which leaves the index folder's own name free for a plain file
    // that blocks the open. The inner scope closes the stream before the tool runs.
    stdfs::create_directories(fulltext.parent_path());
    { std::ofstream(fulltext) << "not a folder"; }
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    // Level and message only, so the captured text can be compared from its first character.
    sink->set_pattern("%l|%v");
    base::add_log_sink(sink);
    CreateFilesTool create(store_);
    const auto answer =
        ok(create, {{"files", {{{"path", "a.py"}, {"content", "x = 1\n"}}, {{"path", "b.py"}, {"content", ""}}}}});
    // The sink writes into the local stream, so it must be detached before that stream goes away.
    base::remove_log_sink(sink);
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_FALSE(indexed("a.py"));
    const std::string log = captured.str();
    const std::string warning = "warning|index sync: cannot open workspace index for " + root_.string() + ": ";
    EXPECT_TRUE(log.starts_with(warning)) << log;
    // The search starts at 1 to pass over the match at 0; a second hit would mean one warning per
    // file.
    EXPECT_EQ(log.find(warning, 1), std::string::npos) << log;
}

// The flag matters for a removal: true gives DirectoryDeleted, false gives FileDeleted.
TEST(IndexSyncEvents, EachNotificationItsEvent) {
    using Kind = core::WatchEvent::Kind;
    const stdfs::path p = "/w/a";
    EXPECT_EQ(IndexSync::event_for(IndexSync::Change::FileChanged, p), (core::WatchEvent{Kind::FileChanged, "/w/a"}));
    EXPECT_EQ(IndexSync::event_for(IndexSync::Change::DirCreated, p),
              (core::WatchEvent{Kind::DirectoryCreated, "/w/a"}));
    EXPECT_EQ(IndexSync::event_for(IndexSync::Change::Removed, p, true),
              (core::WatchEvent{Kind::DirectoryDeleted, "/w/a"}));
    EXPECT_EQ(IndexSync::event_for(IndexSync::Change::Removed, p, false),
              (core::WatchEvent{Kind::FileDeleted, "/w/a"}));
}

}  // namespace
}  // namespace quorvane::agent_tools
