// Email, password and role rules, PHC strings we parse ourselves, and the
// wrong-try limiter.
#include <gtest/gtest.h>

#include "quorvane/api/credentials.hpp"
#include "quorvane/base/base64.hpp"

namespace {

using namespace quorvane::api;

TEST(Credentials, EmailsAreCleanedOrRefused) {
    // Surrounding blanks, the tab included, are cut off and capitals become small letters.
    EXPECT_EQ(clean_email(" Ann@Example.ORG\t").value_or(""), "ann@example.org");
    // In turn: nothing before the @, a domain without a dot, a dot at the domain's start, one at
    // its end, two @ signs, a space inside, and an address of 243 + 12 = 255 characters.
    for (const std::string& bad :
         std::vector<std::string>{"@example.org", "ann@example", "ann@.example.org", "ann@example.org.",
                                  "ann@ex@ample.org", "an n@example.org", std::string(243, 'a') + "@example.org"}) {
        auto cleaned = clean_email(bad);
        // ASSERT and not EXPECT, because error() below may be read only when there is no value.
        ASSERT_FALSE(cleaned) << bad;
        EXPECT_TRUE(cleaned.error().message.starts_with("must be an email address, like ")) << bad;
    }
}

TEST(Credentials, PasswordAndRoleRulesCountWhatTheySay) {
    std::string eight;
    // A two-byte character, so the text is 16 bytes long but sits exactly on the minimum of 8 when
    // counted in characters.
    for (int i = 0; i < 8; ++i) eight += "\xC3\xA9";
    // An empty result means no problem, so the accepted cases are the EXPECT_FALSE ones.
    EXPECT_FALSE(password_problem(eight, 8));
    EXPECT_FALSE(password_problem(std::string(1024, 'a'), 8));
    EXPECT_EQ(password_problem(std::string(1025, 'a'), 8), "must be at most 1024 characters");
    EXPECT_EQ(password_problem("short", 8), "must be at least 8 characters");
    EXPECT_FALSE(role_problem("team_2"));
    EXPECT_EQ(role_problem("Admin"), "must hold only lowercase letters, digits and _");
    EXPECT_EQ(role_problem(std::string(41, 'a')), "is longer than 40 characters");
    EXPECT_EQ(role_problem(""), "is empty");
}

TEST(Credentials, HashesVerifyAcrossTheFormsAStoredHashMayTake) {
    auto first = hash_password("correct horse");
    auto second = hash_password("correct horse");
    ASSERT_TRUE(first && second);
    // Each hash gets a salt of its own, so the same password never needs to give the same text.
    EXPECT_NE(*first, *second);
    // Pins the cost settings written into the hash: 19456 KiB (19 MiB) of memory, two passes, one
    // lane.
    EXPECT_TRUE(first->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    EXPECT_TRUE(password_matches(*first, "correct horse"));
    EXPECT_FALSE(password_matches(*first, "correct horsf"));
    std::string unversioned = *first;
    // Cuts out the five characters `$v=19`; a hash without the version part must still verify.
    unversioned.erase(unversioned.find("$v=19"), 5);
    EXPECT_TRUE(password_matches(unversioned, "correct horse"));
    // An empty text, an unknown algorithm, another version and a text that is no hash at all
    // simply do not match.
    for (const char* broken : {"", "$argon2x$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA",
                               "$argon2id$v=18$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA", "plain text"})
        EXPECT_FALSE(password_matches(broken, "correct horse")) << broken;
    EXPECT_FALSE(password_matches(*first, std::string(1025, 'a')));
}

TEST(Credentials, TenWrongTriesLockAnEmailAndForgettingUnlocksIt) {
    TryLimiter limiter;
    // begin_try counts the try as it admits it: after nine the email is still open, the tenth is
    // let in as well, and only then is it locked.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(limiter.begin_try("a@b.org"));
    EXPECT_FALSE(limiter.too_many_tries("a@b.org"));
    ASSERT_TRUE(limiter.begin_try("a@b.org"));
    EXPECT_TRUE(limiter.too_many_tries("a@b.org"));
    EXPECT_FALSE(limiter.too_many_tries("c@b.org"));
    limiter.forget_tries("a@b.org");
    EXPECT_FALSE(limiter.too_many_tries("a@b.org"));
}

// The limiter's memory is bounded, but a flood of fresh emails (one wrong
// try each, an Argon2 run each) must not unlock or reset the emails under
// attack: the emails with the fewest tries make room first.
TEST(Credentials, AFloodOfFreshEmailsNeitherUnlocksNorResetsTheOthers) {
    TryLimiter limiter;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(limiter.begin_try("locked@b.org"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(limiter.begin_try("half@b.org"));
    // Twice as many emails as the limiter holds, so it has to drop some. Each has one try against
    // ten and five for the two above, which therefore must stay.
    for (std::size_t i = 0; i < 2 * TryLimiter::kMaxEmails; ++i)
        ASSERT_TRUE(limiter.begin_try("fresh" + std::to_string(i) + "@b.org"));
    EXPECT_TRUE(limiter.too_many_tries("locked@b.org"));
    EXPECT_FALSE(limiter.begin_try("locked@b.org"));
    // Five kept tries and five new ones make ten, which locks the email; had the flood reset it,
    // it would stand at five and stay open.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.begin_try("half@b.org"));
    EXPECT_TRUE(limiter.too_many_tries("half@b.org")) << "its first five tries were kept";
}

TEST(Base64, RoundTripsWithAndWithoutPadding) {
    // Lengths 0 to 6 cover each remainder of a division by 3, and so no, one and two padding
    // signs.
    for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        const auto padded = quorvane::base::base64_encode(text);
        const auto bare = quorvane::base::base64_encode(text, false);
        // When there is no `=`, find gives npos and substr returns the whole text.
        EXPECT_EQ(std::string(bare), padded.substr(0, padded.find('=')));
        auto back = quorvane::base::base64_decode(bare);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), text);
    }
    EXPECT_FALSE(quorvane::base::base64_decode("a$b="));
}

}  // namespace
