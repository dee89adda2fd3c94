// Placeholders in step system prompts.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/agents/step_template.hpp"

namespace {

namespace agents = quorvane::agents;

TEST(StepTemplate, ResolvesKnownNamesOnly) {
    // "a b" and "input.x" are defined on purpose: a space or a dot bars a name from being a
    // placeholder, so their value "no" must never appear. Inserted values are not scanned again,
    // hence "{self}" ends as "{input}".
    const agents::FlowVariables vars{{"input", {"abc", {}, {}}}, {"empty", {"", {}, {}}}, {"self", {"{input}", {}, {}}},
                                     {"a-b_1", {"X", {}, {}}},   {"a b", {"no", {}, {}}}, {"input.x", {"no", {}, {}}}};
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Use {input} now", "Use abc now"},
        {"{missing}", "{missing}"},
        {"[{empty}]", "[]"},
        {"{{input}}", "{abc}"},
        {"{a b} {} {input.x} {\xc3\xa9}", "{a b} {} {input.x} {\xc3\xa9}"},
        {"{self}", "{input}"},
        {"{a-b_1}{input}", "Xabc"},
        {"no braces", "no braces"},
        {"{input", "{input"},
        {"{{{", "{{{"},
        {"{_prev}", "{_prev}"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(agents::resolve_step_template(c.in, vars), c.out) << c.in;
}

TEST(StepTemplate, LongRunsOfBracesStayLinear) {
    const agents::FlowVariables vars{{"x", {"y", {}, {}}}};
    const std::string braces(200000, '{');
    // Only the last brace opens the placeholder; the other 199999 stay as text. Scanning ahead
    // afresh from each brace would take some 20 billion steps.
    EXPECT_EQ(agents::resolve_step_template(braces + "x}", vars), std::string(199999, '{') + "y");
    // A name that never closes must come back whole.
    const std::string names = "{" + std::string(200000, 'a');
    EXPECT_EQ(agents::resolve_step_template(names, vars), names);
}

}  // namespace
