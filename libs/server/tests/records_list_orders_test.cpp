// The orders of transcript imports and statistics rows, the hub's peer
// listing, and the readers of image-provider answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "quorvane/server/providers/image_answers.hpp"
#include "quorvane/server/records/list_orders.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The two "gone" paths are never created, so no modification time can be read for them. They
// compare as equal to each other and ahead of real files; stable_sort then keeps gone-1 before
// gone-2, as in the input.
TEST(ListOrders, TranscriptFilesImportOldestFirstAndUnreadableFilesLead) {
    quorvane::testing::TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    const fs::path old_file = dir.write("old.jsonl", "a"), new_file = dir.write("new.jsonl", "b");
    // Times are set by hand because two files written back to back could carry the same timestamp,
    // which would leave their order untested.
    fs::last_write_time(old_file, now - std::chrono::hours(2));
    fs::last_write_time(new_file, now - std::chrono::hours(1));
    std::vector<fs::path> files{new_file, dir.path() / "gone-1", old_file, dir.path() / "gone-2"};
    std::stable_sort(files.begin(), files.end(), compare_transcript_files);
    EXPECT_EQ(files, (std::vector<fs::path>{dir.path() / "gone-1", dir.path() / "gone-2", old_file, new_file}));
}

// A null value ranks as zero: after 5 and 2.5 come "a" (0), "ab" (null) and "b" (null), ordered by
// name among themselves, and -1 comes last. Signed, unsigned, floating and null values all compare
// with one another.
TEST(ListOrders, StatsRowsLargestFirstThenByName) {
    std::vector<StatsRowValue> rows{{"b", nullptr}, {"a", 0}, {"c", 5u}, {"d", 2.5}, {"e", -1}, {"ab", nullptr}};
    std::stable_sort(rows.begin(), rows.end(), compare_stats_rows);
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"c", "d", "a", "ab", "b", "e"}));

    // An explicit by_value wins over the grouping: true sorts even by weekday, false leaves even
    // models unsorted. Without it, of the groupings tried here only "model" is sorted by value;
    // "weekday", "hour" and no grouping are not.
    struct Case {
        std::optional<bool> by_value;
        std::optional<std::string_view> group_by;
        bool sorted;
    } cases[] = {
        {std::nullopt, "weekday", false}, {true, "weekday", true},   {std::nullopt, "model", true},
        {false, "model", false},          {std::nullopt, std::nullopt, false}, {std::nullopt, "hour", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sort_stats_rows_by_value(c.by_value, c.group_by), c.sorted) << c.group_by.value_or("-");
}

TEST(ListOrders, PeersAreListedOnlyAfterTheirHello) {
    HubPeer peer;
    peer.offers = {{"ping", "answers pong", 500}};
    // Offers alone do not make a row; the peer has neither an address nor a start time yet.
    EXPECT_FALSE(peer_listing_row(peer));
    peer.address = "tools.local";
    peer.since = 1700000000000;
    EXPECT_EQ(peer_listing_row(peer), (PeerListing{"tools.local", peer.offers, std::nullopt, 1700000000000}));
}

// The provider's numbers and flags count only as strings. "+42" reads as 42, while "42 ", "-1",
// "+", a twenty-digit number and the JSON number 42 all fall back to 0. Only the string "true"
// sets the flag, not "True" or a JSON true. A blank name is replaced by the id, but " N " keeps
// its spaces. Without a category, no entry results.
TEST(ImageAnswers, LoraEntries) {
    struct Case {
        Json entry;
        std::optional<LoraEntry> lora;
    } cases[] = {
        {{{"model_id", "l1"}, {"model_category", "lora"}, {"model_name", "  "}, {"api_calls", "+42"}, {"is_nsfw", "true"}},
         LoraEntry{"l1", "l1", "lora", 42, true}},
        {{{"model_id", "l2"}, {"model_category", "lora"}, {"model_name", " N "}, {"api_calls", "42 "}, {"is_nsfw", "True"}},
         LoraEntry{"l2", " N ", "lora", 0, false}},
        {{{"model_id", "l3"}, {"model_category", "lora"}, {"api_calls", 42}, {"is_nsfw", true}}, LoraEntry{"l3", "l3", "lora", 0, false}},
        {{{"model_id", "l4"}, {"model_category", "lora"}, {"api_calls", "-1"}}, LoraEntry{"l4", "l4", "lora", 0, false}},
        {{{"model_id", "l5"}, {"model_category", "lora"}, {"api_calls", "+"}}, LoraEntry{"l5", "l5", "lora", 0, false}},
        {{{"model_id", "l6"}, {"model_category", "lora"}, {"api_calls", "99999999999999999999"}}, LoraEntry{"l6", "l6", "lora", 0, false}},
        {{{"model_id", ""}, {"model_category", "lora"}}, std::nullopt},
        {{{"model_id", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(modelslab_lora_entry(c.entry), c.lora) << c.entry;
}

// The message is trimmed, and array path parts are joined with dots, so ["prompt", 0] gives
// "prompt.0: too long". Parts that are objects or null are dropped, and if none remain, or the
// path is not an array, the message stands alone. A blank or absent message gives no text,
// whatever the path.
TEST(ImageAnswers, IssueTexts) {
    struct Case {
        Json issue;
        std::optional<std::string> text;
    } cases[] = {
        {{{"message", " too long "}, {"path", {"prompt", 0}}}, "prompt.0: too long"},
        {{{"message", "bad"}, {"path", Json::array()}}, "bad"},
        {{{"message", "bad"}, {"path", {Json::object(), nullptr}}}, "bad"},
        {{{"message", "bad"}, {"path", "prompt"}}, "bad"},
        {{{"message", "  "}, {"path", {"a"}}}, std::nullopt},
        {{{"path", {"a"}}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(issue_text(c.issue), c.text) << c.issue;
}

}  // namespace
}  // namespace quorvane::server
