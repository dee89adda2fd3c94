/*
 * Checks the image side of the server from its model table to its running jobs. Built-in models
 * are looked up by id and tested for unique names, labels and JSON forms, and an added model is
 * built from its base's template. The job table runs on a clock supplied by the test, so an hour
 * passes by changing a number. The last test reads and writes the small confirmation record. The
 * tests share the lookup helper but no changing state of their own.
 */
#include <gtest/gtest.h>

#include <set>

#include "quorvane/server/images/adult.hpp"
#include "quorvane/server/images/jobs.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/providers/added_image_models.hpp"

namespace quorvane::server {
namespace {

// Searches the table from the front and returns a reference to the entry itself, so it relies on
// the entries outliving this call. An unknown id throws, which fails the calling test with the id
// in the message.
const ImageModel& builtin(std::string_view id) {
    for (const auto& model : builtin_image_models())
        if (model.id == id) return model;
    throw std::runtime_error("no model " + std::string(id));
}

TEST(ImageRegistry, TheBuiltInTableHasFiftyUniqueModelsWithUniqueBadges) {
    const auto models = builtin_image_models();
    // Stops the test on a wrong count, so front() and back() below are never called on an empty
    // table.
    ASSERT_EQ(models.size(), 50u);
    std::set<std::string> ids;
    // The three parts are unique only together: flux-3 and flux-3-edit share a family and differ
    // in mode.
    std::set<std::tuple<std::string, ImageMode, std::string>> badges;
    for (const auto& model : models) {
        EXPECT_TRUE(ids.insert(model.id).second) << model.id;
        EXPECT_TRUE(badges.emplace(model.family, model.mode, model.flavor).second) << model.id;
        // Video limits must be present exactly when the mode is a video mode, in both directions.
        EXPECT_EQ(is_video_mode(model.mode), model.video.has_value()) << model.id;
        // Checked one way: a size name must be among the resolutions, but a resolution may have no
        // vendor size.
        for (const auto& [name, sent] : model.vendor_sizes)
            EXPECT_NE(std::find(model.resolutions.begin(), model.resolutions.end(), name), model.resolutions.end())
                << model.id << " " << name;
    }
    EXPECT_EQ(models.front().id, "modelslab/qwen-image-2.1");
    EXPECT_EQ(models.back().id, "siray/vidu-q4-i2v");
}

TEST(ImageRegistry, VariantLabelsNameTheModeAndTheFlavor) {
    struct Case {
        std::string_view id;
        std::string variant;
        std::string full;
    };
    const Case cases[] = {
        {"modelslab/minimax-h3-fast", "Reference to video \u00b7 Fast", "MiniMax H3 (Reference to video \u00b7 Fast)"},
        {"modelslab/minimax-h3-r2v", "Reference to video", "MiniMax H3 (Reference to video)"},
        {"modelslab/flux-3-edit", "Image to image", "FLUX.3 (Image to image)"},
        {"modelslab/flux-3", "Text to image", "FLUX.3 (Text to image)"},
        {"modelslab/minimax-h3-frames", "Start & end frame", "MiniMax H3 (Start & end frame)"},
        {"modelslab/outpainting", "Extend", "Out Painting (Extend)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(variant_label(builtin(c.id)), c.variant) << c.id;
        EXPECT_EQ(full_model_name(builtin(c.id)), c.full) << c.id;
    }
    EXPECT_EQ(builtin("modelslab/flux-3").family, builtin("modelslab/flux-3-edit").family);
}

TEST(ImageRegistry, AnAddedModelTakesItsBaseTemplateAndIsMadeOnce) {
    // The second value is blank, and the label expected below is then the id without its vendor
    // prefix.
    const AddedModelEntry* entry = added_model_entry(Added{"juggernaut-xl", "  ", "stable_diffusion_xl", 0});
    ASSERT_NE(entry, nullptr);
    const ImageModel& model = image_model_of(*entry);
    // Compares addresses, not contents: a second call must return the same object.
    EXPECT_EQ(&model, &image_model_of(*entry));
    EXPECT_EQ(model.id, "modelslab/juggernaut-xl");
    EXPECT_EQ(model.label, "juggernaut-xl");
    EXPECT_EQ(model.family, model.id);
    EXPECT_EQ(model.lora_base, "stable_diffusion_xl");
    EXPECT_EQ(model.resolutions, (std::vector<std::string>{"1K"}));
    EXPECT_EQ(model.fixed_fields, (std::vector<TextPair>{{"guidance_scale", "7"}}));
    EXPECT_EQ(model.steps, 30u);
    EXPECT_TRUE(model.negative && model.seed && model.nsfw_toggle && !model.unscreened);
    EXPECT_EQ(model.backend, (ImageBackend{ImageVendor::ModelsLab, ModelsLabApi::ImagesV6, false, false}));
}

TEST(ImageRegistry, JsonFormsWriteNullForWhatIsNotKnown) {
    // Works on a copy, so setting infinity below leaves the shared table unchanged.
    VideoLimits limits = *builtin("modelslab/wan-3.0-i2v").video;
    const auto json = to_json(limits);
    EXPECT_TRUE(json["sound"].is_null());
    EXPECT_EQ(json["max_references"], 1);
    EXPECT_EQ(json["usd_per_second_from"], 0.05);
    // JSON has no infinity, so an unbounded price must be written as null.
    limits.usd_per_second_from = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(to_json(limits)["usd_per_second_from"].is_null());
    const auto scale = to_json(builtin("modelslab/ultra-resolution").extras.at(0));
    EXPECT_EQ(
        scale.dump(),
        R"({"default":null,"hint":"How many times larger: 2 doubles each side.","key":"scale","kind":"choice","label":"Scale","numeric":false,"options":["2","3","4"]})");
}

TEST(ImageJobTable, FinishedJobsAreDroppedAnHourAfterTheyFinishedAtTheNextRegistration) {
    // The table's clock reads this variable by reference, so changing it moves the time. It is
    // declared first and so outlives the table.
    std::uint64_t now = 10'000;
    ImageJobTable table([&] { return now; });
    table.insert("old");
    table.insert("older");
    table.insert("running");
    table.finish("old", std::vector<std::string>{});
    table.finish("older", fail(Error::Kind::Other, "it failed"));
    // At 13599 the finished jobs are 3599 seconds old and survive a registration. One second later
    // they reach 3600, and the next insert drops them.
    now += 3599;
    table.insert("a");
    EXPECT_TRUE(table.status("old"));
    EXPECT_TRUE(table.status("older"));
    now += 1;
    table.insert("b");
    EXPECT_FALSE(table.status("old"));
    EXPECT_FALSE(table.status("older"));
    ASSERT_TRUE(table.status("running"));  // never dropped while it runs
    EXPECT_EQ(table.status("running")->status, ImageJobStatus::Running);
    // Finishing an id that was never inserted must not create a job.
    table.finish("unknown", fail(Error::Kind::Other, "ignored"));
    EXPECT_FALSE(table.status("unknown"));
}

TEST(ImageJobTable, JobJsonHasNullsWhileRunningAndTheOutcomeOnceFinished) {
    ImageJobTable table([] { return std::uint64_t{42}; });
    table.insert("j");
    EXPECT_EQ(to_json(*table.status("j")).dump(),
              R"({"id":"j","status":"running","images":[],"error":null,"created_at":42,"finished_at":null})");
    table.finish("j", std::vector<std::string>{"j-0.png"});
    EXPECT_EQ(to_json(*table.status("j")).dump(),
              R"({"id":"j","status":"done","images":["j-0.png"],"error":null,"created_at":42,"finished_at":42})");
    const std::string id = new_image_id();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(id, new_image_id());
}

TEST(AdultConfirmation, OnlyAWellFormedRecordReads) {
    struct Case {
        std::string text;
        std::optional<Confirmation> read;
    };
    // An array is read in the order confirmed_at, statement. Unknown fields are skipped, but
    // repeated fields, trailing text and a statement of 4294967296, one above the unsigned 32-bit
    // range, are refused.
    const Case cases[] = {
        {R"({"confirmed_at": 5, "statement": 2})", Confirmation{5, 2}},
        {R"({"statement":1,"confirmed_at":7,"other":[1]})", Confirmation{7, 1}},
        {"[9, 1]", Confirmation{9, 1}},
        {R"({"statement": 1})", std::nullopt},
        {R"({"confirmed_at": -1, "statement": 1})", std::nullopt},
        {R"({"confirmed_at": 1.5, "statement": 1})", std::nullopt},
        {R"({"confirmed_at": 1, "statement": 4294967296})", std::nullopt},
        {R"({"confirmed_at": 1, "confirmed_at": 2, "statement": 1})", std::nullopt},
        {R"({"confirmed_at": 1, "statement": 1} yes)", std::nullopt},
        {"[1, 1, 1]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_confirmation(c.text), c.read) << c.text;
    EXPECT_EQ(confirmation_text({42, 1}), "{\n  \"confirmed_at\": 42,\n  \"statement\": 1\n}");
    // The four lines take 2, 22, 17 and 1 characters, so 42 in all leaves no room for a final
    // newline.
    EXPECT_EQ(confirmation_text({42, 1}).size(), 42u);
}

}  // namespace
}  // namespace quorvane::server
