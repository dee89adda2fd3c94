// The written forms of checkpoints: commit messages read back, the exclude
// file, checkpoint ids and the JSON replies.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quorvane/server/checkpoints/checkpoints.hpp"

namespace quorvane::server {
namespace {

// The label appears twice: raw as the first line, which any git log shows, and escaped inside the
// record, which is what gets read back. An unset turn_id leaves no key behind.
TEST(CheckpointMessage, WritesTheLabelABlankLineAndTheCompactRecordInFieldOrder) {
    CheckpointMeta meta{.label = "before \"refactor\"",
                        .kind = "manual",
                        .conversation_id = "c-1",
                        .turn_id = std::nullopt,
                        .restored_from = "ab"};
    EXPECT_EQ(checkpoint_message(meta),
              "before \"refactor\"\n\n"
              R"({"label":"before \"refactor\"","kind":"manual","conversation_id":"c-1","restored_from":"ab"})");
    EXPECT_EQ(checkpoint_message(CheckpointMeta{.label = "", .kind = ""}), "\n\n{\"label\":\"\",\"kind\":\"\"}");
}

TEST(CheckpointMessage, ReadsBackWhatItWroteAndFallsBackToTheFirstLineOtherwise) {
    // These values could upset a line-based format: text beyond ASCII, a label that is a single
    // space, and a kind with a line break, which JSON escaping keeps on one line.
    const std::vector<CheckpointMeta> written{
        {.label = "checkpoint", .kind = "manual"},
        {.label = "r\xc3\xa9sum\xc3\xa9 \xe2\x9c\x93", .kind = "agent", .conversation_id = "c", .turn_id = "t"},
        {.label = "restore 0123abcd", .kind = "restore", .restored_from = std::string(40, 'f')},
        {.label = " ", .kind = "x\ny"},
    };
    for (const auto& meta : written) EXPECT_EQ(read_checkpoint_message(checkpoint_message(meta)), meta) << meta.label;

    struct Case {
        std::string message;
        CheckpointMeta read;
    };
    // The record is looked for after the first blank line. If it reads, it wins completely, so "s"
    // followed by {} gives an empty meta and not the label "s". If it does not, the first line
    // becomes the label and everything else stays unset. The label "a\n\nb" shows the cost: what
    // follows its own blank line starts with b, which is no JSON, so only "a" is left. A repeated
    // known key spoils the record, while a repeated unknown key is ignored.
    const Case cases[] = {
        // Not made by this module.
        {"hand made commit", {.label = "hand made commit"}},
        {"subject\r\nbody line", {.label = "subject"}},
        {"", {}},
        {"subject\n\nplain prose, not a record", {.label = "subject"}},
        // A label holding a blank line hides the record.
        {checkpoint_message({.label = "a\n\nb", .kind = "manual"}), {.label = "a"}},
        // Records that cannot be read.
        {"s\n\n{\"label\":5}", {.label = "s"}},
        {"s\n\n{\"label\":null}", {.label = "s"}},
        {"s\n\n{\"label\":\"l\",\"turn_id\":7}", {.label = "s"}},
        {"s\n\n{\"label\":\"l\"} trailing", {.label = "s"}},
        {"s\n\n{\"label\":\"l\",\"label\":\"m\"}", {.label = "s"}},
        {"s\n\n[1]", {.label = "s"}},
        // Readable ones: missing keys, nulls, unknown keys, trailing white space.
        {"s\n\n{}", {}},
        {"s\n\n{\"kind\":\"k\",\"turn_id\":null,\"extra\":[1],\"extra\":2}\n  ", {.kind = "k"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_checkpoint_message(c.message), c.read) << c.message;
}

TEST(CheckpointIgnoreDefaults, ListsTheFoldersAndTheAnchoredUnityFoldersOnlyForUnity) {
    // getline drops the line ends and yields no extra line after a final newline, so the sizes
    // below count real entries.
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    const std::string plain = checkpoint_ignore_defaults(false);
    // Checked separately because the line count would be the same without the final newline.
    ASSERT_EQ(plain.back(), '\n');
    auto lines = lines_of(plain);
    // One heading line and 24 entries; the Unity variant adds nine more after them, which makes
    // 34.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "# quorvane ignore_defaults \xe2\x80\x94 kept in sync at init only");
    EXPECT_EQ(lines[1], ".git/");
    EXPECT_EQ(lines[8], "node_modules/");
    EXPECT_EQ(lines[24], "vendor/");

    auto unity = lines_of(checkpoint_ignore_defaults(true));
    ASSERT_EQ(unity.size(), 34u);
    // The Unity text extends the plain one without reordering it.
    EXPECT_EQ(std::vector<std::string>(unity.begin(), unity.begin() + 25), lines);
    // In ignore syntax a leading slash ties a pattern to the project root and a bracket pair
    // accepts either case. So "/[Tt]emp/" covers Temp and temp at the root but leaves Assets/Temp
    // alone.
    EXPECT_EQ(std::vector<std::string>(unity.begin() + 25, unity.end()),
              (std::vector<std::string>{"/[Ll]ibrary/", "/[Tt]emp/", "/[Oo]bj/", "/[Ll]ogs/", "/[Uu]serSettings/",
                                        "/[Mm]emoryCaptures/", "/[Rr]ecordings/", "/[Bb]uild/", "/[Bb]uilds/"}));
}

TEST(CheckpointId, IsExactlyFortyLowercaseHexadecimalDigits) {
    const std::string full = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_TRUE(is_checkpoint_id(full));
    EXPECT_TRUE(is_checkpoint_id(std::string(40, 'f')));
    std::string upper = full;
    upper[10] = 'A';
    // Several of these mean something to git, such as HEAD~1, a short prefix or a message search,
    // and must still be refused. Both length and alphabet matter: "beef" is hexadecimal but short,
    // while 38 digits followed by "^{" have the right length and fail only on their characters.
    for (std::string bad : {std::string(), std::string("abc"), std::string("beef"), full.substr(0, 39), full + "8",
                            upper, std::string("-x"), std::string("HEAD"), std::string("HEAD~1"),
                            full.substr(0, 39) + "g", std::string(":/message"), full.substr(0, 38) + "^{"}) {
        EXPECT_FALSE(is_checkpoint_id(bad)) << bad;
    }
}

TEST(CheckpointJson, WritesRecordOrderAndLeavesUnsetIdsOut) {
    CheckpointSummary bare{
        .id = std::string(40, 'a'), .label = "l", .kind = "k", .created_at = 1'700'000'000'000, .files_changed = 3};
    // The text is compared, not the parsed value, because the order of the members is part of the
    // form.
    EXPECT_EQ(
        checkpoint_summary_json(bare).dump(),
        R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","label":"l","kind":"k","created_at":1700000000000,"files_changed":3})");
    CheckpointSummary full = bare;
    full.conversation_id = "c";
    full.turn_id = "t";
    full.restored_from = "r";
    // The optional ids take their place between kind and created_at, and skipped is written as an
    // empty array when nothing was skipped.
    EXPECT_EQ(
        checkpoint_created_json({full, true}).dump(),
        R"({"checkpoint":{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","label":"l","kind":"k","conversation_id":"c",)"
        R"("turn_id":"t","restored_from":"r","created_at":1700000000000,"files_changed":3},"unchanged":true,"skipped":[]})");
    EXPECT_TRUE(
        checkpoint_created_json({bare, false, {{"churn/t1.txt", std::string(kSkippedVanished)}}})
            .dump()
            .ends_with(
                R"("unchanged":false,"skipped":[{"path":"churn/t1.txt","why":"vanished while the checkpoint was taken"}]})"));
    // The first 34 characters run up to the opening quote of the checkpoint's first key. Only the
    // two ends are compared, since the summary between them is pinned above.
    EXPECT_EQ(checkpoint_restored_json({"r", bare, 2}).dump().substr(0, 34), R"({"restored_to":"r","checkpoint":{")");
    EXPECT_TRUE(checkpoint_restored_json({"r", bare, 2}).dump().ends_with(R"(},"files_changed":2})"));
    EXPECT_EQ(checkpoint_change_json({"src/a b.txt", CheckpointAction::Delete}).dump(),
              R"({"path":"src/a b.txt","action":"delete"})");
    EXPECT_EQ(checkpoint_action_name(CheckpointAction::Create), "create");
    EXPECT_EQ(checkpoint_action_name(CheckpointAction::Overwrite), "overwrite");
}

// The marker of a running restore reads back what it was written with; one
// that does not read still stands for a restore cut short.
TEST(CheckpointForms, TheRestoreMarkerRoundTripsAndAnUnreadableOneStillCounts) {
    const RestoreCutShort restore{std::string(40, 'a'), std::string(40, 'b'), 1700000000123};
    // The marker keeps the start time to the millisecond, unlike checkpoint times, which come in
    // whole seconds.
    EXPECT_EQ(read_restore_marker(restore_marker_text(restore)), restore);
    EXPECT_EQ(restore_cut_short_json(restore).dump(), R"({"restoring":")" + std::string(40, 'a') +
                                                          R"(","pre_restore":")" + std::string(40, 'b') +
                                                          R"(","started_at":1700000000123})");
    // Reading is all or nothing. In the last row restoring is a string, yet it is not taken over,
    // because the record as a whole does not hold; the result is the default RestoreCutShort and
    // not an absent one.
    for (const char* text : {"", "{", "[]", R"({"restoring":"HEAD~1","pre_restore":5})"})
        EXPECT_EQ(read_restore_marker(text), RestoreCutShort{}) << text;
    EXPECT_EQ(restore_marker_path("/w/checkpoints"), std::filesystem::path("/w/checkpoints/restore-in-progress.json"));
}

}  // namespace
}  // namespace quorvane::server
