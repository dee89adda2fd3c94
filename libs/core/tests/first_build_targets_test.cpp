// The first build's tables give the targets the namesake choice makes, as
// changes from the first symbol of each name.
#include <gtest/gtest.h>

#include "index/first_build_targets.hpp"
#include "parser_test_support.hpp"

namespace quorvane::core {
namespace {

// Parses the source text and moves the parts into a ParsedFile; the path is only recorded, and no
// file is written. Relations and parents refer to symbols by position, so the symbols must keep
// the order the parser gave them.
ParsedFile parsed_file(const std::string& path, std::string_view language, std::string_view source) {
    ParsedSource parsed = testing::parse_snippet(language, source);
    ParsedFile file;
    file.path = path;
    file.language = std::string(language);
    file.symbols = std::move(parsed.symbols);
    file.parents = std::move(parsed.parents);
    file.relations = std::move(parsed.relations);
    file.imports = std::move(parsed.imports);
    return file;
}

TEST(FirstBuildTargets, ChangesAreTheTargetsThatAreNotTheFirstOfTheName) {
    const ParsedFile file = parsed_file("/p/a.py", "python",
                                        "class Loop:\n"
                                        "    def __iter__(self):\n"
                                        "        return self\n"
                                        "\n"
                                        "class Base:\n"
                                        "    def __iter__(self):\n"
                                        "        return self\n"
                                        "\n"
                                        "class Own(Base):\n"
                                        "    def __iter__(self):\n"
                                        "        return super().__iter__()\n"
                                        "\n"
                                        "def make(base):\n"
                                        "    class Logging(base):\n"
                                        "        def __iter__(self):\n"
                                        "            return super().__iter__()\n"
                                        "    return Logging\n");
    detail::FirstBuildTargets targets("/p");
    // Symbol ids count from 1 in source order: Loop is 1, its __iter__ 2, Base 3, and Base's
    // __iter__ 4. The file's symbols go in before its relations, whose sources are given by these
    // ids.
    targets.add_file(1, file, 1);
    std::int64_t id = 0;
    std::vector<std::int64_t> ids;  // relation ids of the calls of __iter__
    for (const ParsedRelation& relation : file.relations) {
        // A relation outside any symbol has no source id to pass, so it is left out and uses up no
        // relation id.
        if (!relation.source_symbol) continue;
        // source_symbol is a position from 0 while ids start at 1, hence the added 1: Own.__iter__
        // stands at position 5 and has id 6.
        targets.add_relation(++id, 1 + static_cast<std::int64_t>(*relation.source_symbol), relation,
                             targets.intern(relation.target_name));
        if (relation.target_name == "__iter__") ids.push_back(id);
    }
    // The two calls are the super().__iter__() lines, first the one in Own, then the one in
    // Logging; the checks below rely on that order.
    ASSERT_EQ(ids.size(), 2u);
    std::map<std::int64_t, std::optional<std::int64_t>> changed;
    for (const auto& change : targets.changes()) changed[change.relation_id] = change.target;
    // Own's super() goes to Base.__iter__ (symbol 4), not Loop's (2); past a
    // base the project does not hold there is no target.
    EXPECT_EQ(changed.at(ids[0]), std::optional<std::int64_t>(4));
    // A missing entry and an entry without a target mean different things. Only changes are
    // listed, so a missing one would leave the call at the first __iter__, symbol 2; the entry
    // must be there and say that there is no target.
    ASSERT_TRUE(changed.contains(ids[1]));
    EXPECT_EQ(changed.at(ids[1]), std::nullopt);
}

}  // namespace
}  // namespace quorvane::core
