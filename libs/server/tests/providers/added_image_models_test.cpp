#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <latch>
#include <thread>

#include "quorvane/server/providers/added_image_models.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;

TEST(AddedRecord, WrittenInOrderWithFullUnsignedTimes) {
    EXPECT_TRUE(testing::round_trips(
        Added{"juggernaut-xl", "Jugg", "stable_diffusion_xl", 0},
        R"({"vendor_model_id":"juggernaut-xl","label":"Jugg","base":"stable_diffusion_xl","added_at":0})"));
    EXPECT_TRUE(
        testing::round_trips(Added{"m", "", "b", std::numeric_limits<std::uint64_t>::max()},
                             R"({"vendor_model_id":"m","label":"","base":"b","added_at":18446744073709551615})"));
    EXPECT_TRUE(
        testing::refuses<Added>(R"({"vendor_model_id":"m","label":"","base":"b","added_at":-1})", "added_at: "));
    EXPECT_TRUE(
        testing::refuses<Added>(R"({"vendor_model_id":"m","label":"","base":"b"})", "missing field `added_at`"));
}

TEST(AddedRecord, ListIsIndentedOneMemberPerLine) {
    TempDir dir;
    fs::path file = dir / "USER/image-models.json";
    ASSERT_TRUE(save_added_image_models(file, {Added{"m1", "One", "stable_diffusion", 5}}).has_value());
    EXPECT_EQ(quorvane::testing::read_file(file),
              "[\n  {\n    \"vendor_model_id\": \"m1\",\n    \"label\": \"One\",\n    \"base\": \"stable_diffusion\",\n"
              "    \"added_at\": 5\n  }\n]");
    EXPECT_FALSE(fs::exists(dir / "USER/image-models.json.tmp"));
}

TEST(IsModelId, LengthAndCharacters) {
    EXPECT_TRUE(is_model_id(std::string(200, 'a')));
    EXPECT_FALSE(is_model_id(std::string(201, 'a')));
    const std::pair<const char*, bool> table[] = {
        {"", false},     {"sdxl-v1.0_b", true}, {"a/b", false}, {"a b", false},
        {"café", false}, {"A9", true},          {"a~b", false}, {"..", true},
    };
    for (const auto& [id, expected] : table) EXPECT_EQ(is_model_id(id), expected) << id;
}

TEST(AddedModelEntry, FilledFromTheBaseSettings) {
    const AddedModelEntry* entry = added_model_entry(Added{"dreamshaper-8", "  Dream  ", "stable_diffusion", 1});
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, "modelslab/dreamshaper-8");
    EXPECT_EQ(entry->family, "modelslab/dreamshaper-8");
    EXPECT_EQ(entry->label, "Dream");
    EXPECT_EQ(entry->vendor_model_id, "dreamshaper-8");
    EXPECT_EQ(entry->flavor, "");
    EXPECT_EQ(entry->mode, "text_to_image");
    EXPECT_EQ(entry->ratios, (std::vector<std::string>{"1:1", "4:3", "3:4", "3:2", "2:3", "16:9", "9:16"}));
    EXPECT_EQ(entry->resolutions, (std::vector<std::string>{"768", "1K"}));
    EXPECT_EQ(entry->max_images, 0u);
    EXPECT_EQ(entry->max_prompt, 5000u);
    EXPECT_TRUE(entry->negative && entry->seed && entry->nsfw_toggle);
    EXPECT_FALSE(entry->unscreened);
    EXPECT_EQ(entry->lora_base, "stable_diffusion");
    EXPECT_EQ(entry->steps, 30u);
    EXPECT_EQ(entry->default_params, (std::vector<DefaultRequestParam>{{"guidance_scale", "7"}}));

    const AddedModelEntry* xl = added_model_entry(Added{"jugg", "   ", "stable_diffusion_xl", 1});
    ASSERT_NE(xl, nullptr);
    EXPECT_EQ(xl->label, "jugg");
    EXPECT_EQ(xl->resolutions, (std::vector<std::string>{"1K"}));
    EXPECT_EQ(xl->lora_base, "stable_diffusion_xl");

    ASSERT_EQ(image_model_bases().size(), 2u);
    EXPECT_EQ(image_model_bases()[0].base_label, "SD 1.5");
    EXPECT_EQ(image_model_bases()[1].base_label, "SDXL");
    EXPECT_TRUE(image_model_bases()[0].entry.id.empty());
}

TEST(AddedModelEntry, MadeOncePerRecordAndKept) {
    Added record{"same-model", "Label", "stable_diffusion_xl", 1};
    const AddedModelEntry* first = added_model_entry(record);
    EXPECT_EQ(added_model_entry(record), first);
    record.label = "Other";
    const AddedModelEntry* relabelled = added_model_entry(record);
    EXPECT_NE(relabelled, first);
    EXPECT_EQ(first->label, "Label");  // the earlier entry stays valid and unchanged
    EXPECT_EQ(relabelled->label, "Other");
}

TEST(AddedModelEntry, NoneForUnknownBaseOrBadId) {
    EXPECT_EQ(added_model_entry(Added{"m", "", "Stable_Diffusion_XL", 0}), nullptr);
    EXPECT_EQ(added_model_entry(Added{"a/b", "", "stable_diffusion", 0}), nullptr);
}

class AddedModelsFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file = dir / "USER/image-models.json";

    std::vector<Added> stored() {
        auto models = load_added_image_models(file);
        EXPECT_TRUE(models.has_value()) << models.error().message;
        return models.value_or(std::vector<Added>{});
    }
};

TEST_F(AddedModelsFile, AddingCreatesTheFolderAndFile) {
    auto entry = add_image_model(file, Added{"m1", "One", "stable_diffusion", 10});
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    EXPECT_EQ((*entry)->id, "modelslab/m1");
    EXPECT_EQ(stored(), (std::vector<Added>{{"m1", "One", "stable_diffusion", 10}}));
}

TEST_F(AddedModelsFile, AddingTheSameIdUpdatesLabelAndBaseButKeepsTheDate) {
    ASSERT_TRUE(add_image_model(file, Added{"m1", "One", "stable_diffusion", 10}).has_value());
    ASSERT_TRUE(add_image_model(file, Added{"m2", "Two", "stable_diffusion", 20}).has_value());
    ASSERT_TRUE(add_image_model(file, Added{"m1", "Uno", "stable_diffusion_xl", 30}).has_value());
    EXPECT_EQ(stored(),
              (std::vector<Added>{{"m1", "Uno", "stable_diffusion_xl", 10}, {"m2", "Two", "stable_diffusion", 20}}));
}

TEST_F(AddedModelsFile, BlankLabelIsKeptInTheFile) {
    auto entry = add_image_model(file, Added{"m1", "  ", "stable_diffusion", 1});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)->label, "m1");
    EXPECT_EQ(stored()[0].label, "  ");

    // White space in the Unicode sense: no-break and ideographic spaces too.
    auto unicode_blank = add_image_model(file, Added{"m2", "\u00a0\u3000", "stable_diffusion", 1});
    ASSERT_TRUE(unicode_blank.has_value());
    EXPECT_EQ((*unicode_blank)->label, "m2");
    auto padded = add_image_model(file, Added{"m3", "\u2003Nice\u00a0", "stable_diffusion", 1});
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ((*padded)->label, "Nice");
}

TEST_F(AddedModelsFile, RefusalsLeaveTheFileUntouched) {
    ASSERT_TRUE(add_image_model(file, Added{"m1", "One", "stable_diffusion", 1}).has_value());
    std::string before = quorvane::testing::read_file(file);

    auto bad_base = add_image_model(file, Added{"m2", "", "Stable_diffusion_xl", 1});
    ASSERT_FALSE(bad_base.has_value());
    EXPECT_EQ(bad_base.error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(bad_base.error().message, "no settings for base Stable_diffusion_xl");

    auto bad_id = add_image_model(file, Added{"a b", "", "stable_diffusion", 1});
    ASSERT_FALSE(bad_id.has_value());
    EXPECT_EQ(bad_id.error().message, "not a model id: a b");

    EXPECT_EQ(quorvane::testing::read_file(file), before);
}

TEST_F(AddedModelsFile, RemovingByRegistryId) {
    ASSERT_TRUE(add_image_model(file, Added{"m1", "One", "stable_diffusion", 1}).has_value());
    ASSERT_TRUE(add_image_model(file, Added{"m2", "Two", "stable_diffusion", 2}).has_value());
    auto before_time = fs::last_write_time(file);
    std::string before = quorvane::testing::read_file(file);

    EXPECT_EQ(remove_image_model(file, "m1"), false);  // the bare vendor id is not a registry id
    EXPECT_EQ(remove_image_model(file, "modelslab/none"), false);
    EXPECT_EQ(quorvane::testing::read_file(file), before);
    EXPECT_EQ(fs::last_write_time(file), before_time);

    EXPECT_EQ(remove_image_model(file, "modelslab/m1"), true);
    EXPECT_EQ(stored(), (std::vector<Added>{{"m2", "Two", "stable_diffusion", 2}}));
}

TEST_F(AddedModelsFile, RemovingWithoutAFileWritesNothing) {
    EXPECT_EQ(remove_image_model(file, "modelslab/m1"), false);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AddedModelsFile, ConcurrentAddsAndRemovesLoseNothing) {
    ASSERT_TRUE(add_image_model(file, Added{"keep", "", "stable_diffusion", 1}).has_value());
    ASSERT_TRUE(add_image_model(file, Added{"drop", "", "stable_diffusion", 1}).has_value());
    constexpr int kThreads = 8;
    constexpr int kAddsEach = 20;
    std::latch start(kThreads + 1);
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreads; ++i) {
        workers.emplace_back([this, i, &start] {
            start.arrive_and_wait();
            for (int j = 0; j < kAddsEach; ++j)
                EXPECT_TRUE(add_image_model(file, Added{"m" + std::to_string(i * 100 + j), "", "stable_diffusion_xl",
                                                        static_cast<std::uint64_t>(j)})
                                .has_value());
        });
    }
    workers.emplace_back([this, &start] {
        start.arrive_and_wait();
        EXPECT_EQ(remove_image_model(file, "modelslab/drop"), true);
    });
    for (auto& worker : workers) worker.join();

    auto models = stored();
    EXPECT_EQ(models.size(), static_cast<std::size_t>(kThreads * kAddsEach + 1));
    EXPECT_EQ(models.front().vendor_model_id, "keep");
    EXPECT_TRUE(std::none_of(models.begin(), models.end(), [](const Added& a) { return a.vendor_model_id == "drop"; }));
}

TEST_F(AddedModelsFile, ReadingEdgeCases) {
    EXPECT_TRUE(stored().empty());  // no file
    dir.write("USER/image-models.json", " \n\t ");
    EXPECT_TRUE(stored().empty());

    const std::pair<const char*, const char*> broken[] = {
        {"{}", "Parse image-models.json: invalid type: map, expected a sequence"},
        {"[{\"vendor_model_id\":\"m\"}]", "Parse image-models.json: missing field `label`"},
        {"[", "Parse image-models.json: EOF while parsing a list at line 1 column 1"},
    };
    for (const auto& [text, message] : broken) {
        dir.write("USER/image-models.json", text);
        auto models = load_added_image_models(file);
        ASSERT_FALSE(models.has_value()) << text;
        EXPECT_EQ(models.error().kind, Error::Kind::Parse);
        EXPECT_TRUE(models.error().message.starts_with(message)) << models.error().message;
        // A damaged file is never overwritten by adding.
        EXPECT_FALSE(add_image_model(file, Added{"m9", "", "stable_diffusion", 1}).has_value());
        EXPECT_EQ(quorvane::testing::read_file(file), text);
    }
}

}  // namespace
}  // namespace quorvane::server
