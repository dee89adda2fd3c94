/*
 * Runs access_rules_for over a table of collection, operation and caller, and compares the kind of
 * verdict and its message with what the row expects.
 */
#include <gtest/gtest.h>

#include "quorvane/api/access.hpp"
#include "quorvane/api/definition.hpp"

namespace {

using namespace quorvane::api;

TEST(AccessRules, JudgeEachCallerByTheListOfTheOperation) {
    // `open` has no access rules at all and lets even an anonymous caller delete; `closed` below
    // has an access part that names nothing, and only the admin passes.
    Collection open{"open", {}, std::nullopt, {}, {}};
    // `create` is left out on purpose: an operation missing from a given access part is refused,
    // and signing in is not offered as a way in.
    Collection posts = *parse_collection(
        R"({"owner":"author","access":{"read":"anyone","update":["owner","role:editor"],"delete":"signed_in"},
            "fields":[{"name":"author","type":"user"}]})");
    // The text carries no name, and the messages quote it, so it is set by hand.
    posts.name = "posts";
    Collection closed = *parse_collection(R"({"access":{}})");
    closed.name = "closed";
    const Caller ann = Caller::signed_in(User{"u1", "ann@x.org", "user", "", {}});
    const Caller ed = Caller::signed_in(User{"u2", "ed@x.org", "editor", "", {}});
    using V = RuleVerdict::Kind;
    struct Case {
        const Collection* c;
        AccessOp op;
        Caller caller;
        V verdict;
        std::string message;
    } cases[] = {
        {&open, AccessOp::Delete, Caller::anonymous(), V::Pass, ""},
        {&closed, AccessOp::Read, Caller::admin(), V::Pass, ""},
        {&closed, AccessOp::Read, ann, V::NotAllowed, "you may not read closed"},
        {&posts, AccessOp::Read, Caller::anonymous(), V::Pass, ""},
        {&posts, AccessOp::Create, Caller::anonymous(), V::NotAllowed, "you may not add to posts"},
        {&posts, AccessOp::Update, Caller::anonymous(), V::SignInFirst, "sign in to change posts"},
        {&posts, AccessOp::Update, ann, V::OwnerOnly, ""},
        {&posts, AccessOp::Update, ed, V::Pass, ""},
        {&posts, AccessOp::Delete, Caller::anonymous(), V::SignInFirst, "sign in to delete from posts"},
        {&posts, AccessOp::Delete, ann, V::Pass, ""},
    };
    for (const auto& c : cases) {
        const auto verdict = access_rules_for(*c.c, c.op, c.caller);
        EXPECT_EQ(verdict.kind, c.verdict) << c.c->name << " " << access_op_word(c.op);
        EXPECT_EQ(verdict.message, c.message);
        // OwnerOnly is not yet a pass: it carries the id the record's owner must have. `ann` gets
        // it for an update, whereas `ed` passes outright through the editor role.
        if (verdict.kind == V::OwnerOnly) {
            EXPECT_EQ(verdict.owner, "u1");
        }
    }
}

}  // namespace
