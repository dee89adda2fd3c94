// The two vendor catalogs' translation of vendor rows into registry entries.
#include <gtest/gtest.h>

#include "quorvane/server/images/openrouter_catalog.hpp"
#include "quorvane/server/images/siray_schema.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::ordered_json;
using Texts = std::vector<std::string>;

// A schema is recognised by its title, so this one makes a picture model and the next helper a
// video model. Properties are given as an object keyed by field name; the required list is empty
// unless a test needs it.
Json picture(Json properties, Json required = Json::array()) {
    return {{"title", "Image Generation Request"},
            {"properties", std::move(properties)},
            {"required", std::move(required)}};
}
Json clip(Json properties, Json required = Json::array()) {
    return {{"title", "Video Generation Request"},
            {"properties", std::move(properties)},
            {"required", std::move(required)}};
}
// The display name is left empty, so labels have to come from the model name. An empty price means
// none is listed, which picture models can do without but video models cannot.
SirayEntry entry(std::string name, Json schema, std::string price = "") {
    return SirayEntry{std::move(name), "", std::move(price), std::move(schema)};
}
// Keeps the sentences and drops the model names, in the order the refusals were made.
std::vector<std::string> reasons(const SirayTranslation& t) {
    std::vector<std::string> out;
    for (const auto& [name, reason] : t.refusals) out.push_back(reason);
    return out;
}

TEST(SiraySchema, APictureModelTakesItsSizesAndRatiosFromItsEnums) {
    // Spelling and order matter here: the lower-case sizes test the change to "1K", and "auto"
    // stands last so that its move to the front can be seen.
    const Json props = {{"prompt", Json::object()},
                        {"size", {{"enum", {"1k", "2k", "4K"}}}},
                        {"aspect_ratio", {{"enum", {"1:1", "16:9", "auto"}}}}};
    // The maker before the slash is replaced by "siray/", and the family is the id without its
    // mode ending: "maker/alpha-4-0-t2i" gives "siray/alpha-4-0".
    auto t = parse_siray_model_schema({entry("maker/alpha-4-0-t2i", picture(props)), entry("x/foo-i2i", picture([&] {
                                                                                               // Works on a copy, so the first model stays without
                                                                                               // an "images" field; that field is what lets the
                                                                                               // second be image to image.
                                                                                               Json p = props;
                                                                                               p["images"] =
                                                                                                   Json::object();
                                                                                               return p;
                                                                                           }()))});
    ASSERT_EQ(t.rows.size(), 2u) << (t.refusals.empty() ? "" : t.refusals[0].second);
    const SirayRow& alpha = t.rows[0];
    EXPECT_EQ(alpha.id, "siray/alpha-4-0-t2i");
    EXPECT_EQ(alpha.family, "siray/alpha-4-0");
    EXPECT_EQ(alpha.mode, ImageMode::TextToImage);
    EXPECT_EQ(alpha.resolutions, (Texts{"1K", "2K", "4K"}));
    // Each pair holds the size as shown and the vendor's own spelling, which has to be kept since
    // "1k" and "4K" differ in case.
    EXPECT_EQ(alpha.vendor_sizes, (std::vector<TextPair>{{"1K", "1k"}, {"2K", "2k"}, {"4K", "4K"}}));
    // Without an input picture "auto" has nothing to follow and is left out; the image-to-image
    // row below keeps it and puts it first.
    EXPECT_EQ(alpha.ratios, (Texts{"1:1", "16:9"}));
    EXPECT_EQ(alpha.sizing, ImageSizing::RatioAndVendorSize);
    const SirayRow& foo = t.rows[1];
    // The "images" field states no maximum, and the row then gets 14.
    EXPECT_EQ(foo.max_images, 14u);
    EXPECT_EQ(foo.ratios, (Texts{"auto", "1:1", "16:9"}));
    EXPECT_FALSE(foo.single_image);
}

TEST(SiraySchema, RefusalsNameTheirReason) {
    struct Case {
        std::string name;
        Json schema;
        std::string price;
        std::string reason;
    };
    const Json prompt = {{"prompt", Json::object()}};
    // Each case must make no row and exactly one refusal, so a schema with several faults would
    // still have to report one. "prompt" may be required, but "style" and "seed" may not. The mode
    // in the name has to agree with the schema's title and its picture fields. For video, lengths
    // count when they are whole JSON numbers: 5.0 and "5" are not taken. A price of "0" is the
    // same as no price. The last case is well formed but refused because its id already stands in
    // the registry.
    const Case cases[] = {
        {"x/a-t2i", {{"title", "Audio"}}, "", "neither a picture nor a clip"},
        {"x/a-t2i", {{"title", "Image Generation Request"}}, "", "its schema has no properties"},
        {"x/a-t2i", picture(prompt, {"prompt", "style"}), "", "it requires `style`, which Studio does not send"},
        {"x/a-t2i", picture(prompt, {"prompt", "seed"}), "", "it requires `seed`, which Studio does not send"},
        {"x/plain", picture(prompt), "", "its name says no mode"},
        {"x/a-t2v", picture(prompt), "", "its name says Text to video but its schema makes Image"},
        {"x/foo bar-t2i", picture(prompt), "", "its name foo bar-t2i cannot be an id"},
        {"x/a-i2i", picture(prompt), "", "its schema has no pictures for Image to image"},
        {"x/a-se2v", clip({{"images", {{"maxItems", 3}}}}), "", "its schema has no pictures for Start & end frame"},
        {"x/a-v2v", clip(prompt), "", "it starts from a clip, which Siray takes only as a link"},
        {"x/a-extension", clip(prompt), "", "it starts from a clip, which Siray takes only as a link"},
        {"x/a-t2i", picture({{"size", {{"enum", {"1024x768", "768x1024"}}}}}, {"aspect_ratio"}), "",
         "it requires a frame and a ratio both"},
        {"x/a-t2v", clip({{"duration", {{"enum", {5.0}}}}}), "0.1", "it lists no length"},
        {"x/a-t2v", clip({{"duration", {{"enum", {"5"}}}}}), "0.1", "it lists no length"},
        {"x/a-t2v", clip({{"duration", {{"enum", {5, 10}}}}}), "0", "it lists no price a second"},
        {"x/a-t2v", clip({{"duration", {{"enum", {5, 10}}}}}), "", "it lists no price a second"},
        {"vidu/vidu-q4-i2v", clip({{"image", Json::object()}, {"duration", {{"enum", {5}}}}}), "0.1",
         "siray/vidu-q4-i2v is typed in the registry"},
    };
    for (const auto& c : cases) {
        auto t = parse_siray_model_schema({entry(c.name, c.schema, c.price)});
        EXPECT_TRUE(t.rows.empty()) << c.name << " " << c.schema.dump();
        EXPECT_EQ(reasons(t), (Texts{c.reason})) << c.name << " " << c.schema.dump();
    }
}

TEST(SiraySchema, ModeTokensFamiliesAndBadges) {
    const Json image = {{"image", Json::object()}};
    // The entries depend on each other: the three "bar" models share a family and compete for the
    // same mode, so their order decides which is refused.
    auto t = parse_siray_model_schema({
        entry("x/foo-i2v-t2v", clip({{"image", Json::object()}, {"duration", {{"enum", {5, 6, 7, 8}}}}}), "0.1"),
        entry("x/Foo-T2I", picture(Json{{"prompt", Json::object()}})),
        entry("x/bar-i2i", picture(image)),
        entry("x/bar-edit", picture(image)),
        entry("x/bar-ref2i", picture(image)),
        entry("vidu/vidu-q4-t2v", clip({{"duration", {{"enum", {5, 10}}}}}), "0.2"),
    });
    std::vector<std::string> ids;
    for (const auto& row : t.rows) ids.push_back(row.id);
    // "bar-edit" is missing, as it makes the same mode as "bar-i2i" before it. "bar-ref2i" stays
    // because its flavor tells it apart.
    EXPECT_EQ(ids,
              (Texts{"siray/foo-i2v-t2v", "siray/Foo-T2I", "siray/bar-i2i", "siray/bar-ref2i", "siray/vidu-q4-t2v"}));
    // Just one mode ending is taken out of a name with two: "foo-i2v-t2v" loses "i2v" and keeps
    // "t2v".
    EXPECT_EQ(t.rows[0].family, "siray/foo-t2v");
    ASSERT_TRUE(t.rows[0].video);
    // Lengths without a gap become a range: 5, 6, 7, 8 give 5 to 8 and an empty list. 5 and 10
    // leave a gap and stay a list, as in the last row.
    EXPECT_TRUE(t.rows[0].video->seconds.empty());
    EXPECT_EQ(t.rows[0].video->min_seconds, 5u);
    EXPECT_EQ(t.rows[0].video->max_seconds, 8u);
    // The mode ending is found in any case, while the rest of the name keeps its capitals.
    EXPECT_EQ(t.rows[1].family, "siray/Foo");
    EXPECT_EQ(t.rows[3].flavor, "Reference");  // shares its mode with bar-i2i
    EXPECT_EQ(t.rows[4].family, "siray/vidu-q4");
    EXPECT_EQ(t.rows[4].label, "Vidu Q4");
    EXPECT_EQ(t.rows[4].video->seconds, (std::vector<std::uint32_t>{5, 10}));
    EXPECT_EQ(reasons(t), (Texts{"siray/bar already has a Image to image badge"}));

    // With no other model in the same mode there is nothing to tell apart, so the flavor stays
    // empty.
    auto alone = parse_siray_model_schema({entry("x/solo-ref2i", picture(image))});
    ASSERT_EQ(alone.rows.size(), 1u);
    EXPECT_EQ(alone.rows[0].flavor, "");
}

TEST(SiraySchema, ExtraRowsExtrasAndInterning) {
    // Two entries make four rows: a "mask" field adds an inpaint row to the first, and "end_image"
    // adds a row for start and end frames to the second. Among the settings, "flat" has equal
    // bounds and leaves nothing to choose, and "mixed" joins text with a boolean; neither becomes
    // an extra.
    auto t = parse_siray_model_schema({
        entry("x/paint-i2i",
              picture({{"image", Json::object()},
                       {"images", Json::object()},
                       {"mask", Json::object()},
                       {"guidance_scale", {{"type", "number"}, {"minimum", 1}, {"maximum", 20}, {"default", 30}}},
                       {"flat", {{"type", "number"}, {"minimum", 5}, {"maximum", 5}}},
                       {"n", {{"enum", {1, 2, 4}}, {"default", 2}}},
                       {"mixed", {{"enum", {"a", true}}}},
                       {"watermark_enable", {{"type", "boolean"}, {"default", true}, {"description", " Marks it "}}},
                       {"depth", {{"type", "boolean"}, {"description", "A 3D hint"}}}})),
        entry("x/uncensored-clip-i2v",
              clip({{"image", Json::object()},
                    {"end_image", Json::object()},
                    {"audio_enable", Json::object()},
                    {"duration", {{"enum", {5, 10}}}}}),
              "0.3"),
    });
    ASSERT_EQ(t.rows.size(), 4u);
    EXPECT_EQ(t.rows[0].id, "siray/paint-i2i");
    // With both "image" and "images" in the schema, the row takes one picture.
    EXPECT_EQ(t.rows[0].max_images, 1u);
    EXPECT_EQ(t.rows[1].id, "siray/paint-inpaint");
    EXPECT_EQ(t.rows[1].mode, ImageMode::Inpaint);
    // One more than the row it comes from: the mask travels with the picture.
    EXPECT_EQ(t.rows[1].max_images, 2u);
    const auto& extras = t.rows[0].extras;
    // Grouped by kind: the choice first, then the number, then the switches. So "n" comes before
    // "guidance_scale" although the schema lists it later.
    ASSERT_EQ(extras.size(), 4u);
    EXPECT_EQ(extras[0].key, "n");
    EXPECT_EQ(extras[0].label, "Outputs");
    EXPECT_EQ(extras[0].options, (Texts{"1", "2", "4"}));
    // Options are held as text; this flag records that they were numbers in the schema.
    EXPECT_TRUE(extras[0].numeric);
    EXPECT_EQ(extras[0].choice_default, "2");
    EXPECT_EQ(extras[1].key, "guidance_scale");
    EXPECT_EQ(extras[1].label, "Guidance scale");
    // The stated default of 30 lies outside 1 to 20 and is dropped, while the setting itself
    // stays.
    EXPECT_FALSE(extras[1].number_default);
    EXPECT_EQ(extras[2].key, "depth");
    EXPECT_EQ(extras[2].hint, "");
    // The "_enable" ending is left out of the label.
    EXPECT_EQ(extras[3].label, "Watermark");
    EXPECT_EQ(extras[3].hint, "Marks it");
    EXPECT_TRUE(extras[3].switch_default);

    EXPECT_EQ(t.rows[2].id, "siray/uncensored-clip-i2v");
    // The model's name contains "uncensored", and nothing else in this entry speaks of screening.
    EXPECT_TRUE(t.rows[2].unscreened);
    EXPECT_EQ(t.rows[2].video->sound, true);
    EXPECT_EQ(t.rows[3].id, "siray/uncensored-clip-frames");
    // The start picture and the end picture.
    EXPECT_EQ(t.rows[3].video->max_references, 2u);

    const ImageModel& model = intern_siray_model(t.rows[2]);
    // Asking twice for the same row must give the same object, so the address can be compared and
    // the reference kept.
    EXPECT_EQ(&model, &intern_siray_model(t.rows[2]));
    // The single picture comes from the field being "image" rather than "images", the sound switch
    // from "audio_enable".
    EXPECT_TRUE(model.backend.single_image && model.backend.sound_switch);
    EXPECT_EQ(model.max_prompt, 5000u);
    EXPECT_EQ(model.video->usd_per_second_from, 0.3);
}

TEST(SiraySchema, SmallReaders) {
    // The separator is a lower-case x with a number on both sides; a capital X or a star is
    // refused.
    EXPECT_EQ(parse_frame_size("1024x768"), std::pair(1024u, 768u));
    EXPECT_FALSE(parse_frame_size("1024X768"));
    EXPECT_FALSE(parse_frame_size("1024*768"));
    EXPECT_FALSE(parse_frame_size("x768"));
    // K stands for 1000 here and not 1024, and it takes whole numbers: "1.5k" gives nothing. A "p"
    // at the end is dropped, and a leading plus is allowed.
    EXPECT_EQ(resolution_value("2K"), 2000u);
    EXPECT_EQ(resolution_value("1080p"), 1080u);
    EXPECT_EQ(resolution_value("+512"), 512u);
    EXPECT_FALSE(resolution_value("auto"));
    EXPECT_FALSE(resolution_value("1.5k"));
    EXPECT_EQ(parse_usd_price(" 0.035 "), 0.035);
    // A price has to be a finite number above zero, so "0" counts as no price instead of as free.
    for (const char* none : {"free", "0", "", "-1", "inf"}) EXPECT_FALSE(parse_usd_price(none)) << none;
}

// Leaving out the serving details means they are not known, which does not stop a row; details
// that count zero endpoints do.
OpenRouterEntry openrouter(std::string id, Json parameters, std::optional<OpenRouterServed> served = std::nullopt) {
    return OpenRouterEntry{std::move(id), "", std::move(parameters), served};
}

TEST(OpenRouterCatalogRows, PictureCountsDecideTheRows) {
    struct Case {
        Json refs;
        Texts ids;
        std::string reason;
    };
    // The smallest and largest number of input pictures decide the rows. 0 to 16 allows both none
    // and some, so it gives a plain row and an ":edit" row; from 1 up the plain row goes. 2 to 1
    // is an empty range and makes no row. A null stands for a model without the setting, which
    // then works from text alone.
    const Case cases[] = {
        {{{"min", 0}, {"max", 16}}, {"openrouter/a/m", "openrouter/a/m:edit"}, ""},
        {{{"min", 1}, {"max", 4}}, {"openrouter/a/m:edit"}, ""},
        {{{"min", 2}, {"max", 1}}, {}, "it takes 2 to 1 pictures, which is no mode"},
        {nullptr, {"openrouter/a/m"}, ""},
    };
    for (const auto& c : cases) {
        Json params = {{"aspect_ratio", {{"type", "enum"}, {"values", {"auto", "1:1", "16:9"}}}}};
        // For the null case the member is left out altogether, not sent as null.
        if (!c.refs.is_null()) params["input_references"] = c.refs;
        auto t = openrouter_catalog_rows({openrouter("a/m", params)});
        Texts ids;
        for (const auto& row : t.rows) ids.push_back(row.id);
        EXPECT_EQ(ids, c.ids) << c.refs.dump();
        EXPECT_EQ(t.refusals.empty() ? "" : t.refusals[0].second, c.reason);
        for (const auto& row : t.rows) {
            if (row.mode == ImageMode::TextToImage) {
                // "auto" is kept for edits, where there is a picture to take the ratio from.
                EXPECT_EQ(row.ratios, (Texts{"1:1", "16:9"}));
            } else {
                EXPECT_EQ(row.ratios, (Texts{"auto", "1:1", "16:9"}));
                // The vendor's maximum is capped at 14: 16 becomes 14, and 4 stays 4.
                EXPECT_EQ(row.max_images, std::min<std::uint64_t>(c.refs["max"].get<std::uint64_t>(), 14));
            }
        }
    }
}

TEST(OpenRouterCatalogRows, EntriesThatMakeNoRow) {
    struct Case {
        OpenRouterEntry entry;
        std::string reason;
    };
    const Json some = {{"seed", Json::object()}};
    // An id needs exactly one slash with text on both sides. Empty settings and a count of zero
    // endpoints each mean no provider, but with different sentences. Output formats stop a model
    // when none of them can be kept; a list such as png and gif still passes, as the next test
    // shows.
    const Case cases[] = {
        {openrouter("a/b/c", some), "its id a/b/c cannot be a catalog id"},
        {openrouter("a/", some), "its id a/ cannot be a catalog id"},
        {openrouter("a/m", Json::object()), "it lists no settings: no provider serves it"},
        {openrouter("a/m", some, OpenRouterServed{0, std::nullopt}), "no provider serves it now"},
        {openrouter("a/m", {{"output_format", {{"type", "enum"}, {"values", {"gif", "bmp"}}}}}),
         "it makes only gif, bmp, which the gallery does not keep"},
    };
    for (const auto& c : cases) {
        auto t = openrouter_catalog_rows({c.entry});
        EXPECT_TRUE(t.rows.empty()) << c.entry.id;
        // Stops before the first refusal is read if there is none.
        ASSERT_EQ(t.refusals.size(), 1u) << c.entry.id;
        EXPECT_EQ(t.refusals[0].second, c.reason);
    }
}

TEST(OpenRouterCatalogRows, SizesAndSettings) {
    // The sizes are out of order on purpose, and "broken" has a null among its options, which
    // keeps it from becoming an extra.
    const Json params = {
        {"resolution", {{"type", "enum"}, {"values", {"4K", "1K", "2K", "512"}}}},
        {"n", {{"type", "range"}, {"min", 1}, {"max", 4}}},
        {"strength", {{"type", "range"}, {"min", 0}, {"max", 1.5}}},
        {"quality", {{"type", "enum"}, {"values", {"auto", "high"}}}},
        {"output_format", {{"type", "enum"}, {"values", {"png", "gif"}}}},
        {"steps", {{"type", "enum"}, {"values", {1, 2}}}},
        {"broken", {{"type", "enum"}, {"values", {"a", nullptr}}}},
    };
    auto t = openrouter_catalog_rows({openrouter("a/m", params)});
    ASSERT_EQ(t.rows.size(), 1u);
    const ImageModel& row = t.rows[0];
    // Sorted by the size they stand for and not as text, which would put "1K" before "512".
    EXPECT_EQ(row.resolutions, (Texts{"512", "1K", "2K", "4K"}));
    // The settings hold a resolution but no aspect ratio.
    EXPECT_EQ(row.sizing, ImageSizing::VendorSizeOnly);
    std::vector<std::string> keys;
    for (const auto& extra : row.extras) keys.push_back(extra.key);
    // Choices come before ranges, whatever the order in the settings. Resolution and output format
    // are not listed, as they are no extras.
    EXPECT_EQ(keys, (Texts{"quality", "steps", "n", "strength"}));
    EXPECT_EQ(row.extras[0].choice_default, "auto");
    EXPECT_TRUE(row.extras[1].numeric);
    EXPECT_EQ(row.extras[2].label, "Outputs");
    // Neither range states a default. "n" starts at 1 all the same, while "strength" is left
    // without one.
    EXPECT_EQ(row.extras[2].number_default, 1.0);
    EXPECT_TRUE(row.extras[2].integer);
    // An upper bound of 1.5 makes the range fractional; 1 to 4 has whole bounds.
    EXPECT_FALSE(row.extras[3].integer);
    EXPECT_FALSE(row.extras[3].number_default);
}

TEST(OpenRouterCatalogRows, TheCheapestOutputPictureOfTheEndpoints) {
    // The lowest output price above zero wins, whatever its unit: 0.03 for a megapixel beats 0.04
    // for an image, and the entry of 0 is passed over.
    auto served = served_from_endpoints(nlohmann::json::parse(R"({"endpoints":[
        {"pricing":[{"billable":"output_image","unit":"image","cost_usd":0.04},
                    {"billable":"output_image","unit":"megapixel","cost_usd":0.03},
                    {"billable":"output_image","unit":"image","cost_usd":0}]},
        {"name":"no pricing"}]})"));
    ASSERT_TRUE(served);
    // The endpoint without prices still counts as one that serves the model.
    EXPECT_EQ(served->endpoints, 2u);
    EXPECT_EQ(served->usd_per_picture_from, 0.03);
    auto unpriced = served_from_endpoints(
        nlohmann::json::parse(R"({"endpoints":[{"pricing":[{"billable":"input","unit":"image","cost_usd":1}]}]})"));
    ASSERT_TRUE(unpriced);
    // An input price says nothing about the cost of a made picture, so the count is known but the
    // price is not.
    EXPECT_FALSE(unpriced->usd_per_picture_from);
    // Without an "endpoints" member there is no answer at all, which differs from an answer of
    // zero endpoints.
    EXPECT_FALSE(served_from_endpoints(nlohmann::json::parse(R"({"data":[]})")));
}

}  // namespace
}  // namespace quorvane::server
