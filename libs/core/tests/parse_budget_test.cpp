// A parse past its budget: the file is read again without the contents of
// its long initializer tables, and past that budget too, whole. Within the
// budget nothing changes.
#include <gtest/gtest.h>

#include "index/long_initializers.hpp"
#include "quorvane/core/index/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace quorvane::core {
namespace {

// A row is 66 bytes with its newline, so 80 rows come to 5,280 bytes and 2 rows to only 132. The
// cases rely on that gap to have tables on both sides of what counts as long.
std::string numbers_table(const char* name, int rows) {
    std::string text = std::string("static const unsigned short ") + name + "[] =\n{\n";
    for (int row = 0; row < rows; ++row) text += "  0x8140, 0x4e02, 0x4e04, 0x4e05, 0x4e06, 0x4e0f, 0x4e12, 0x4e17,\n";
    return text + "};\n";
}

std::string functions_table(int rows) {
    std::string text = "static const handler_t g_handlers[] =\n{\n";
    // The braces in the comment and in the string do not pair up. A scan that counted them would
    // end the table too early or run past its end.
    for (int row = 0; row < rows; ++row) text += "  uart_open, uart_close, uart_read, uart_write, /* } */ \"{\",\n";
    return text + "};\n";
}

// The file: functions, a short initializer naming two of them, and the
// tables the cases add.
std::string c_file(const std::string& tables) {
    // One function comes after the tables on purpose: its line number is right only if leaving out
    // a table keeps the table's newlines.
    return "#include <stdint.h>\n"
           "int uart_open(void) { return uart_close(); }\n"
           "int uart_close(void) { return 0; }\n" +
           tables +
           "static const struct ops g_ops = { uart_open, uart_close };\n"
           "int uart_read(void) { return uart_open(); }\n";
}

struct Rows {
    std::vector<std::string> symbols;
    std::vector<std::string> relations;
};

// Lines and columns are part of the text, so a symbol that is found but has moved counts as a
// difference.
Rows rows_of(const ParsedSource& parsed) {
    Rows rows;
    for (const auto& s : parsed.symbols) rows.symbols.push_back(fmt::format("{} {}", s.name, s.line_start));
    for (const auto& r : parsed.relations)
        rows.relations.push_back(fmt::format("{} {}:{}", r.target_name, r.line, r.col));
    return rows;
}

struct BudgetCase {
    const char* name;
    std::string tables;
    ParseBudget budget;
    std::size_t tables_left_out;
};

TEST(ParseBudget, PastItALongTableIsReadWithoutItsContentsAndOtherwiseTheRowsStay) {
    // A first budget of 0 is used up at once, which forces the second reading without depending on
    // the machine's speed. The second value is unset here; the last case sets it to 0 as well, to
    // force the final reading of the whole file.
    const ParseBudget spent{0, std::nullopt};
    const std::vector<BudgetCase> cases = {
        {"within the budget of its size", numbers_table("g_a", 80), ParseBudget::for_size(6000), 0},
        {"a number table left out", numbers_table("g_a", 80), spent, 1},
        {"two tables left out", numbers_table("g_a", 80) + numbers_table("g_b", 40), spent, 2},
        // Names in an initializer are no references in C: nothing is lost.
        {"a table of function names left out", functions_table(40), spent, 1},
        {"a short table is kept, so the file is read whole", numbers_table("g_a", 2), spent, 0},
        {"past the lighter budget too, read whole", numbers_table("g_a", 80), ParseBudget{0, 0}, 0},
    };
    const auto entry = languages::c_language_entry();
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c_file(c.tables);
        // The reading with a default budget is the yardstick: whatever path the other reading
        // takes, it must give the same rows.
        const auto whole = parse_source(text, entry, ParseBudget{});
        const auto read = parse_source(text, entry, c.budget);
        ASSERT_TRUE(whole && read);
        EXPECT_EQ(read->tables_left_out, c.tables_left_out);
        const Rows expected = rows_of(*whole);
        const Rows got = rows_of(*read);
        EXPECT_EQ(got.symbols, expected.symbols);
        EXPECT_EQ(got.relations, expected.relations);
        // Two tables left out still add a single diagnostic, not one each. The ASSERT also
        // protects the front() calls below from an empty list.
        ASSERT_EQ(read->diagnostics.size(), whole->diagnostics.size() + (c.tables_left_out > 0 ? 1 : 0));
        if (c.tables_left_out > 0) {
            EXPECT_EQ(read->diagnostics.front().severity, "warning");
            EXPECT_NE(read->diagnostics.front().message.find("time budget"), std::string::npos);
        }
    }
}

// Only a brace that follows an assignment's = opens an initializer, with comments and line breaks
// allowed between them. A == or an = inside a comment does not count, and nested braces count
// once, with the outer pair.
TEST(LongInitializers, OnlyTheInsideOfLongBraceInitializersIsBlanked) {
    struct Case {
        const char* name;
        std::string source;
        std::size_t blanked;
    };
    // The x is also the marker for the check below, so a source that is to be blanked must contain
    // no other x.
    const std::string rows(1100, 'x');
    const std::vector<Case> cases = {
        {"after =", "int a[] = {" + rows + "};", 1},
        {"after = and a comment", "int a[] = /* table */\n{" + rows + "};", 1},
        {"nested braces", "struct s a[] = { {" + rows + "}, {1} };", 1},
        {"short", "int a[] = {1, 2};", 0},
        {"a function body", "int f(void) {" + rows + "}", 0},
        {"a comparison", "if (a == {" + rows + "}) {}", 0},
        {"a brace in a string ends nothing", "const char* a[] = { \"}\", \"" + rows + "\" };", 1},
        {"an = in a comment", "// x =\n{" + rows + "}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t blanked = 0;
        const std::string out = blank_long_initializers(c.source, blanked);
        EXPECT_EQ(blanked, c.blanked);
        // With nothing to blank, the result is an empty string and not a copy of the source, so a
        // caller has to go by the count.
        if (c.blanked == 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), c.source.size());
        EXPECT_EQ(out.find('x'), std::string::npos);
        // Each byte is either unchanged or a space, and newlines are never blanked. With the equal
        // size this keeps every offset, line and column valid for the original text.
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (c.source[i] == '\n' || out[i] != ' ') {
                ASSERT_EQ(out[i], c.source[i]) << "at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::core
