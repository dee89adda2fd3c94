#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quorvane/server/logging/scrub.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

using std::chrono::system_clock;

struct ScrubCase {
    const char* message;
    const char* scrubbed;
};

void PrintTo(const ScrubCase& c, std::ostream* os) { *os << c.message; }

std::vector<PersonalRule> windows_rules() {
    return rules_from_names(std::string("C:\\Users\\devuser"), {{"D:\\work\\webshop", "webshop"}});
}

std::vector<PersonalRule> linux_rules() {
    return rules_from_names(std::string("/home/devuser"), {{"/srv/work/webshop", "webshop"}});
}

class ScrubWindowsNames : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(ScrubWindowsNames, ReplacesPersonalDataAndKeepsTheRest) {
    EXPECT_EQ(scrub_line(GetParam().message, windows_rules()), GetParam().scrubbed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScrubWindowsNames,
    ::testing::Values(
        ScrubCase{"cannot read C:\\Users\\devuser\\notes.txt: access denied",
                  "cannot read <home><path>: access denied"},
        ScrubCase{"cannot read C:/Users/DevUser/notes.txt: access denied", "cannot read <home><path>: access denied"},
        ScrubCase{"saved D:\\work\\webshop\\src\\cart.ts after rename", "saved <project><path> after rename"},
        ScrubCase{"devuser opened webshop", "<user> opened <project>"},
        ScrubCase{"fetch ws://127.0.0.1:9000/items?id=7 failed: timeout",
                  "fetch ws://127.0.0.1:9000/\xE2\x80\xA6 failed: timeout"},
        ScrubCase{"opened ws://127.0.0.1:9000", "opened ws://127.0.0.1:9000"},
        ScrubCase{"GET /api/files/raw took 812 ms", "GET /api/files/raw took 812 ms"},
        ScrubCase{"moved src/components/Button.tsx to lib", "moved <path> to lib"},
        ScrubCase{"ratio 1/2 done", "ratio <path> done"},
        ScrubCase{"parse error in settings.json at line 3", "parse error in <file>.json at line 3"},
        ScrubCase{"stopped at main.rs:42", "stopped at main.rs:42"},
        ScrubCase{"check main.rs and app.tsx:12", "check <file>.rs and <file>.tsx:12"},
        ScrubCase{"tool C:\\Program Files\\tool\\x.exe exited with 1", "tool <path>"},
        ScrubCase{"conversation 00000000-0000-4000-8000-000000000000 saved",
                  "conversation 00000000-0000-4000-8000-000000000000 saved"},
        ScrubCase{"devusers joined", "<user>s joined"},
        ScrubCase{"mail devuser.x@example.com now", "mail <user><email> now"},
        ScrubCase{"mail to Ann.Lee+tag@mail.example.org", "mail to <email>"},
        ScrubCase{"header BEARER abc.def-123 sent", "header Bearer <secret> sent"},
        ScrubCase{"share \\\\server\\share\\dir file: gone", "share <path>: gone"},
        ScrubCase{"key sk_live_0123456789abcdefghijklmnopqrstuv used", "key <secret> used"},
        ScrubCase{"id x00000000-0000-4000-8000-000000000000 bad", "id <secret> bad"},
        ScrubCase{"root / only", "root / only"}));

class ScrubLinuxNames : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(ScrubLinuxNames, ReplacesPersonalDataAndKeepsTheRest) {
    EXPECT_EQ(scrub_line(GetParam().message, linux_rules()), GetParam().scrubbed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScrubLinuxNames,
    ::testing::Values(ScrubCase{"cannot read /home/devuser/notes.txt: denied", "cannot read <home><path>: denied"},
                      ScrubCase{"saved /srv/work/webshop/src/cart.ts", "saved <project><path>"},
                      ScrubCase{"/home/devuser", "<home>"}, ScrubCase{"open /etc/passwd failed", "open <path> failed"},
                      ScrubCase{"see https://example.com/a/b?c=d for more",
                                "see https://example.com/\xE2\x80\xA6 for more"},
                      ScrubCase{"Ünïcödé wörds stay", "Ünïcödé wörds stay"}));

TEST(ScrubRules, ShortNamesGiveNoRulesAndTheHomeUserWinsOverAnEqualLabel) {
    auto rules = rules_from_names(std::string("/home/al"), {{"/p/x", "Devuser"}, {"/srv/devuser", "ok"}});
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& r : rules) seen.emplace_back(r.text(), r.replacement());
    // "al", "/p", "x" and "ok" are shorter than three characters; longer first.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/srv/devuser", "<project>"}, {"\\srv\\devuser", "<project>"}, {"/home/al", "<home>"},
        {"\\home\\al", "<home>"},      {"Devuser", "<project>"},        {"/p/x", "<project>"},
        {"\\p\\x", "<project>"}};
    EXPECT_EQ(seen, expected);

    auto user_first = rules_from_names(std::string("/home/devuser"), {{"/w", "devuser"}});
    int devuser_rules = 0;
    for (const auto& r : user_first) {
        if (r.text() == "devuser") {
            ++devuser_rules;
            EXPECT_EQ(r.replacement(), "<user>");
        }
    }
    EXPECT_EQ(devuser_rules, 1);
}

TEST(ScrubRules, WithoutHomeThereAreNoHomeOrUserRules) {
    auto rules = rules_from_names(std::nullopt, {});
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(scrub_line("devuser said hi", rules), "devuser said hi");
}

TEST(ScrubRules, RegexMetacharactersInNamesAreLiteral) {
    auto rules = rules_from_names(std::nullopt, {{"/srv/a", "my (shop)+[1]"}});
    EXPECT_EQ(scrub_line("opened my (shop)+[1] now", rules), "opened <project> now");
    EXPECT_EQ(scrub_line("opened my shop1 now", rules), "opened my shop1 now");
}

TEST(ScrubRules, PersonalRulesReadTheRegistryAndKeepTheLastGoodReading) {
    testing::TempDir dir;
    testing::ScopedEnv home("HOME", (dir / "devhome").string());
    auto registry =
        dir.write("projects.json", R"({"projects":[{"path":"/srv/orchard","label":"Orchard","active":false,)"
                                   R"("added_at":"2026-01-01T00:00:00+00:00",)"
                                   R"("last_opened_at":"2026-01-01T00:00:00+00:00","indexed":true}]})");
    EXPECT_EQ(scrub_line("built Orchard at /srv/orchard", personal_rules(registry)), "built <project> at <project>");

    // A registry that cannot be read (here: its folder is a file) leaves the
    // projects of the last good reading in use.
    dir.write("blocker", "");
    EXPECT_EQ(scrub_line("built Orchard", personal_rules(dir / "blocker" / "projects.json")), "built <project>");
    EXPECT_EQ(scrub_line("at " + (dir / "devhome").string() + "/x", personal_rules(std::nullopt)), "at <home><path>");
}

TEST(ScrubLine, InvalidUtf8AndOverlongLinesAreHandled) {
    EXPECT_EQ(scrub_line("bad \xFF byte", {}), "bad \xEF\xBF\xBD byte");

    // A line far over the scrub bound is cut with its partial last word, so
    // no fragment of a token is left unscrubbed.
    std::string long_line(kScrubInputChars - 10, 'x');
    for (std::size_t i = 0; i < long_line.size(); i += 8) long_line[i] = ' ';
    long_line += std::string(64, 'k');
    std::string out = scrub_line(long_line, {});
    EXPECT_LE(out.size(), kScrubInputChars + 3);
    EXPECT_EQ(out.find("kkk"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\xE2\x80\xA6"));
}

TEST(PrepareBatch, MergesRunsCapsMessagesAndCountsDropped) {
    const auto t0 = system_clock::time_point(std::chrono::seconds(1700000000));
    const auto t1 = t0 + std::chrono::milliseconds(5);
    std::vector<LogEntry> entries = {
        {"same", "warn", "server", t0},   {"same", "warn", "server", t1},  {"same", "warn", "server", t1},
        {"same", "error", "server", t1},  {"same", "error", "studio", t1}, {"same", "error", "studio", t1},
        {"other", "error", "studio", t1}, {"same", "error", "studio", t1},
    };
    auto lines = prepare_batch(entries, 0, {});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].message, "same (x3)");
    EXPECT_EQ(lines[0].at, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(lines[1].message, "same");
    EXPECT_EQ(lines[2].message, "same (x2)");
    EXPECT_EQ(lines[2].at, "2023-11-14T22:13:20.005+00:00");
    EXPECT_EQ(lines[3].message, "other");
    EXPECT_EQ(lines[4].message, "same");
    EXPECT_EQ(to_json(lines[0]).dump(),
              R"J({"at":"2023-11-14T22:13:20+00:00","level":"warn","source":"server","message":"same (x3)"})J");

    auto dropped = prepare_batch({{"x", "info", "server", t0}}, 5, {});
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[1].message, "5 more lines in this burst were not sent");
    EXPECT_EQ(dropped[1].level, "warn");
    EXPECT_EQ(dropped[1].source, "server");

    EXPECT_TRUE(prepare_batch({}, 0, {}).empty());

    std::string exact(kReportMessageChars, 'a');
    for (std::size_t i = 0; i < exact.size(); i += 10) exact[i] = ' ';
    std::string over = exact + "b";
    auto capped = prepare_batch({{exact, "warn", "server", t0}, {over, "error", "server", t0}}, 0, {});
    EXPECT_EQ(capped[0].message, exact);
    EXPECT_EQ(capped[1].message, exact + "\xE2\x80\xA6");
}

TEST(ReportTime, WritesTheShortestExactFraction) {
    const auto base = system_clock::time_point(std::chrono::seconds(0));
    EXPECT_EQ(report_time(base), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(report_time(base + std::chrono::milliseconds(120)), "1970-01-01T00:00:00.120+00:00");
    EXPECT_EQ(report_time(base + std::chrono::microseconds(1)), "1970-01-01T00:00:00.000001+00:00");
    EXPECT_EQ(report_time(base + std::chrono::nanoseconds(7)), "1970-01-01T00:00:00.000000007+00:00");
}

}  // namespace
}  // namespace quorvane::server
