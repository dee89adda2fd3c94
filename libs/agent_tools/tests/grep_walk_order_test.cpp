// The search spreads folders over the cores; its answer must still be the one
// a walk of one file after the other gives: the same files (the project's
// skip and ignore rules), in walk order, cut at the same match.
#include <quorvane/agent_tools/codebase/grep_workspace.hpp>
#include <quorvane/base/file_io.hpp>
#include <quorvane/fs/walk.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_test_support.hpp"

#include <algorithm>
#include <set>
#include <sstream>

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;

struct Hit {
    std::string path;
    std::uint64_t line;
    std::string text;
    bool operator==(const Hit&) const = default;
    auto operator<=>(const Hit&) const = default;
};

void PrintTo(const Hit& hit, std::ostream* os) { *os << hit.path << ':' << hit.line << ':' << hit.text; }

class GrepWalkOrder : public test_support::Workspace {
protected:
    // A tree with what makes the order hard: a deep chain, many small
    // folders, one large folder, files beside folders at every level, and
    // ignore rules (with a re-included file) inside a repository.
    void write_tree() {
        make_dir(".git");
        dir_.write(".gitignore", "*.log\ngen/\n!keep.log\n");
        dir_.write(".hidden/a.txt", "needle hidden\n");
        dir_.write("gen/out.txt", "needle generated\n");
        dir_.write("node_modules/x/index.js", "needle dependency\n");
        dir_.write("drop.log", "needle ignored\n");
        dir_.write("keep.log", "needle kept\n");
        std::string deep;
        for (int level = 0; level < 14; ++level) {
            deep += "d" + std::to_string(level) + "/";
            dir_.write(deep + "f.c", body(level % 3 + 1, level));
        }
        for (int folder = 0; folder < 150; ++folder) {
            const std::string name = "many/m" + std::to_string(folder) + "/";
            for (int file = 0; file < folder % 3 + 1; ++file) {
                dir_.write(name + "s" + std::to_string(file) + ".c", body((folder + file) % 4, folder));
            }
            if (folder % 10 == 0) dir_.write(name + "sub/t.c", body(2, folder));
        }
        for (int file = 0; file < 120; ++file)
            dir_.write("large/l" + std::to_string(file) + ".c", body(file % 2, file));
    }

    // `hits` lines holding the word among lines that do not.
    static std::string body(int hits, int seed) {
        std::string text;
        for (int line = 0; line < 6; ++line) {
            text += line < hits ? "int needle_" + std::to_string(seed * 10 + line) + " = 0;\n"
                                : "int other_" + std::to_string(line) + ";\n";
        }
        return text;
    }

    // One file after the other, in the walker's order.
    std::vector<Hit> one_after_the_other(std::optional<std::size_t> limit) const {
        std::vector<Hit> hits;
        fs::WalkerBuilder walker(root());
        fs::configure_walker(walker);
        walker.walk_while([&](fs::WalkerItem item) {
            if (!item || item->type != stdfs::file_type::regular) return true;
            std::istringstream lines(base::read_file(item->path).value_or(""));
            std::string line;
            for (std::uint64_t n = 1; std::getline(lines, line); ++n) {
                if (limit && hits.size() == *limit) return false;
                if (line.find("needle") != std::string::npos) hits.push_back(Hit{item->path.string(), n, line});
            }
            return true;
        });
        return hits;
    }

    std::vector<Hit> searched(std::optional<std::size_t> limit) const {
        GrepOptions options;
        options.max_matches = limit;
        auto found = grep_workspace(root(), "needle", options);
        EXPECT_TRUE(found) << (found ? "" : found.error().display());
        std::vector<Hit> hits;
        for (const auto& match : found.value_or(std::vector<GrepMatch>{})) {
            hits.push_back(Hit{match.path, match.line, match.text});
        }
        return hits;
    }
};

TEST_F(GrepWalkOrder, MatchesComeInWalkOrderWhereverTheLimitFalls) {
    write_tree();
    const auto all = one_after_the_other(std::nullopt);
    ASSERT_GT(all.size(), 400u);
    const std::vector<std::optional<std::size_t>> limits = {1, 2, 37, 200, all.size() - 1, all.size(), std::nullopt};
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit ? std::to_string(*limit) : "no limit");
        // The search runs several times: a wrong order would not show every time.
        for (int round = 0; round < 5; ++round) ASSERT_EQ(searched(limit), one_after_the_other(limit));
    }
    const auto paths = [&] {
        std::set<std::string> out;
        for (const auto& hit : all) out.insert(stdfs::path(hit.path).lexically_relative(root()).string());
        return out;
    }();
    EXPECT_TRUE(paths.contains("keep.log"));
    EXPECT_TRUE(paths.contains("d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/f.c"));
    for (const char* skipped : {"drop.log", "gen/out.txt", ".hidden/a.txt", "node_modules/x/index.js"}) {
        EXPECT_FALSE(paths.contains(skipped)) << skipped;
    }
}

TEST_F(GrepWalkOrder, TheLastMatchKeepsItsTrailingContextWhenTheLimitFallsInAFolderOfMany) {
    write_tree();
    const auto all = one_after_the_other(std::nullopt);
    GrepOptions options;
    options.max_matches = 150;
    options.before_context = options.after_context = 2;
    auto found = grep_workspace(root(), "needle", options);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 150u);
    const GrepMatch& last = found->back();
    EXPECT_EQ(Hit(last.path, last.line, last.text), all[149]);
    // The line after the last hit of its file is context; the file's end stops it.
    const std::string content = base::read_file(last.path).value();
    const auto lines = std::count(content.begin(), content.end(), '\n');
    const auto next_hit = all[150].path == last.path ? all[150].line : static_cast<std::uint64_t>(lines) + 1;
    EXPECT_EQ(last.after.size(), std::min<std::uint64_t>(2, next_hit - last.line - 1));
}

// ripgrep walks with the same rules here (hidden entries, ignore files in a
// repository); its lines in any order must be ours.
TEST_F(GrepWalkOrder, FindsWhatRipgrepFinds) {
    write_tree();
    stdfs::remove_all(root() / "node_modules");  // the one rule ripgrep does not share
    base::CommandOptions command;
    auto ran =
        base::run_command({"rg", "-n", "--no-heading", "--color", "never", "-F", "needle", root().string()}, command);
    if (!ran) GTEST_SKIP() << "rg cannot run: " << ran.error().message;
    ASSERT_EQ(ran->status.code, 0) << ran->stderr_text;
    std::vector<Hit> theirs;
    std::istringstream lines(ran->stdout_text);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        theirs.push_back(Hit{line.substr(0, first), std::stoull(line.substr(first + 1, second - first - 1)),
                             line.substr(second + 1)});
    }
    auto ours = searched(std::nullopt);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace quorvane::agent_tools
