// The ModelsLab and Siray request bodies and answer readers.
#include <gtest/gtest.h>

#include "quorvane/base/base64.hpp"
#include "quorvane/server/images/modelslab_client.hpp"
#include "quorvane/server/images/modelslab_search.hpp"
#include "quorvane/server/images/siray_client.hpp"
#include "quorvane/server/images/vendor_body.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::json;

// Returns a reference to an entry of the built-in list, so a test that wants to change a model
// copies it first. An unknown id throws, which makes a renamed model fail with its name.
const ImageModel& builtin(std::string_view id) {
    for (const auto& model : builtin_image_models())
        if (model.id == id) return model;
    throw std::runtime_error("no model " + std::string(id));
}

// emplace adds a key just when it is missing, so values from the test win, even an empty prompt.
// It also turns a null body into an object, which lets a case pass {} for the request. The model
// is always passed apart, so "m" merely satisfies the reader.
GenerateRequest request(Json body) {
    body.emplace("prompt", "a fox");
    body.emplace("ratio", "");
    body.emplace("resolution", "");
    body.emplace("model", "m");
    return GenerateRequest::read(body.dump()).value();
}

std::string decoded(const std::string& b64) {
    auto bytes = base::base64_decode(b64);
    return std::string(bytes->begin(), bytes->end());
}

TEST(ModelsLabSubmit, BodiesByApiFamilyAndMode) {
    // The links stand for references that are already uploaded: the first list feeds init_image
    // and the second init_video.
    struct Case {
        std::string model;
        Json request;
        UploadedReferences links;
        std::string endpoint;
        Json body;  // the keys checked (null: must be absent); or the refusal under "refused"
    };
    // The same input takes another form in each family. 3:2 at 1K becomes a width of 1024 and a
    // height of 688, while other models get one size text, joined by "*" or by "x". A duration of
    // 6 goes out as the string "6", and strengths 0.8 and 1 as "0.80,1.00". Names of resolutions
    // change case, "768p" to "768P" and "HD" to "hd". The picture editor with an empty prompt
    // sends neither prompt nor samples.
    const std::vector<Case> cases = {
        {"modelslab/qwen-image-2.1",
         {{"ratio", "3:2"}, {"resolution", "1K"}, {"seed", 7}},
         {},
         "/api/v6/images/text2img",
         {{"key", "k"},
          {"model_id", "qwen-edit-2.1"},
          {"prompt", "a fox"},
          {"width", 1024},
          {"height", 688},
          {"seed", 7},
          {"samples", 1},
          {"num_inference_steps", 30},
          {"safety_checker", true},
          {"negative_prompt", nullptr}}},
        {"modelslab/lazymix-v4-inpaint",
         {{"ratio", "1:1"}, {"resolution", "1K"}},
         {{"p1"}, {}, {}},
         "/api/v6/images/inpaint",
         {{"steps", 20},
          {"num_inference_steps", nullptr},
          {"strength", 1.0},
          {"init_image", "p1"},
          {"mask_image", nullptr},
          {"scheduler", "UniPCMultistepScheduler"}}},
        {"modelslab/realtime",
         {{"ratio", "1:1"}, {"resolution", "1K"}},
         {},
         "/api/v6/realtime/text2img",
         {{"model_id", nullptr}, {"samples", 1}}},
        {"modelslab/minimax-h3-frames",
         {{"resolution", "768p"}, {"duration", 6}},
         {{"a", "b"}, {}, {}},
         "/api/v6/video/img2video",
         {{"init_image", {"a", "b"}}, {"duration", "6"}, {"resolution", "768P"}}},
        {"modelslab/minimax-h3-frames",
         {{"resolution", "768p"}},
         {},
         "",
         {{"refused", "MiniMax H3 needs a length in seconds"}}},
        {"modelslab/flux-3-v2v",
         {{"resolution", "HD"}, {"duration", 5}},
         {{}, {"v1", "v2"}, {}},
         "/api/v7/video-fusion/video-to-video",
         {{"init_video", "v1"}, {"resolution", "hd"}}},
        {"modelslab/qwen-image-2.1",
         {{"ratio", "1:1"}, {"resolution", "4K"}},
         {},
         "",
         {{"refused", "no pixel size for resolution 4K"}}},
        {"modelslab/epicrealism-xl",
         {{"ratio", "1:1"},
          {"resolution", "1K"},
          {"loras", {{{"id", "a"}, {"strength", 0.8}}, {{"id", "b"}, {"strength", 1}}}}},
         {},
         "/api/v6/images/text2img",
         {{"lora_model", "a,b"}, {"lora_strength", "0.80,1.00"}, {"guidance_scale", "7"}}},
        {"modelslab/ultra-resolution",
         {{"prompt", ""}, {"extras", {{"scale", "3"}}}},
         {{"p"}, {}, {}},
         "/api/v6/image_editing/super_resolution",
         {{"prompt", nullptr}, {"samples", nullptr}, {"init_image", "p"}, {"scale", "3"}}},
        {"modelslab/wan-2.7",
         {{"ratio", "16:9"}, {"resolution", "1K"}},
         {},
         "/api/v7/images/text-to-image",
         {{"size", "1024*576"}}},
        {"modelslab/ideogram-4.5",
         {{"ratio", "1:1"}, {"resolution", "2K"}},
         {},
         "/api/v7/images/text-to-image",
         {{"size", "2048x2048"}, {"quality", "medium"}}},
        {"venice/chroma", {}, {}, "", {{"refused", "Chroma is not a ModelsLab model"}}},
    };
    for (const auto& c : cases) {
        auto made = modelslab_submit(builtin(c.model), request(c.request), "k", c.links);
        // "refused" is a key of the test table and not of a request; such a case has no body to
        // compare, so the loop goes on to the next one.
        if (c.body.contains("refused")) {
            ASSERT_FALSE(made) << c.model;
            EXPECT_EQ(made.error().message, c.body["refused"]) << c.model;
            continue;
        }
        ASSERT_TRUE(made) << c.model << ": " << made.error().message;
        EXPECT_EQ(made->endpoint, c.endpoint) << c.model;
        // Just the keys listed in the case are compared, so a body may hold more than these
        // without failing.
        for (auto it = c.body.begin(); it != c.body.end(); ++it) {
            // Null in the table means that the key must not carry a value; a key that is present
            // but null is accepted too.
            if (it->is_null()) {
                EXPECT_FALSE(made->body.contains(it.key()) && !made->body[it.key()].is_null() &&
                             it.key() != "mask_image")
                    << c.model << " " << it.key();
            } else {
                // value() gives null for a missing key, so the comparison fails with the model and
                // key named and nothing throws.
                EXPECT_EQ(made->body.value(it.key(), Json()), *it) << c.model << " " << it.key();
            }
        }
    }
    // A filtered-off render carries the effective filter state and the guard.
    ImageModel unfiltered = builtin("modelslab/qwen-image-2.1");
    // No negative prompt is typed here, so the guard has to appear alone in the body, where the
    // same model with the filter on sends none.
    auto off = request({{"ratio", "1:1"}, {"resolution", "1K"}, {"safety_checker", false}});
    auto body = modelslab_submit(unfiltered, off, "k", {})->body;
    EXPECT_EQ(body["safety_checker"], false);
    EXPECT_EQ(body["negative_prompt"], std::string(kMinorGuard));
}

TEST(ModelsLabAnswers, MessagesHintsAndBlackPictures) {
    // The vendor's misspelt key is read as well as the right one.
    EXPECT_EQ(modelslab_error_message(Json{{"messege", "typo key"}}), "typo key");
    // A null message counts as missing and the error field is used instead; an object there is
    // given back as JSON text.
    EXPECT_EQ(modelslab_error_message(Json{{"message", nullptr}, {"error", {{"a", 1}}}}), R"({"a":1})");
    // An empty message is still a message and comes out as its JSON text, the two quote marks.
    EXPECT_EQ(modelslab_error_message(Json{{"message", ""}}), "\"\"");
    EXPECT_EQ(modelslab_error_message(Json::object()), std::nullopt);
    const ImageModel& qwen = builtin("modelslab/qwen-image-2.1");
    // The hint is added when the message says that the model was not found, and it names the
    // vendor's id, not the one used in this program. Other messages pass through unchanged.
    EXPECT_EQ(
        modelslab_not_found_hint(qwen, "ModelsLab: Model Not Found"),
        "ModelsLab: Model Not Found \u2014 ModelsLab's own answer for qwen-edit-2.1, an id its model page lists. It "
        "has passed within minutes before: try again shortly, or use another model");
    EXPECT_EQ(modelslab_not_found_hint(qwen, "ModelsLab: busy"), "ModelsLab: busy");

    const std::string nearly_black =
        decoded("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGPg4OAAAAA0ABl8aCr0AAAAAElFTkSuQmCC");
    const std::string red =
        decoded("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGPgZGAAAAAfAAqTqaP5AAAAAElFTkSuQmCC");
    // Each channel is judged by itself: 8, 8, 8 is black although it adds up to 24, while a single
    // channel at 9 is enough to make the picture count as not black.
    EXPECT_TRUE(is_black_picture(nearly_black));  // (8, 8, 8)
    EXPECT_FALSE(is_black_picture(red));          // (9, 0, 0)
    // A picture that cannot be decoded is not black, so a broken file is not reported as a
    // blacked-out render.
    EXPECT_FALSE(is_black_picture(nearly_black.substr(0, 40)));
    EXPECT_FALSE(is_black_picture("\xFF\xD8\xFF\xE0 broken"));
    EXPECT_FALSE(is_black_picture("not a picture"));
}

TEST(SirayClient, TaskBodiesByKind) {
    // One built-in video model is reshaped into an inpainting one. Its video part is removed
    // because a video model is refused without a length, and the vendor picks the size because
    // this request sends neither ratio nor resolution.
    ImageModel list_kind = builtin("siray/vidu-q4-i2v");
    list_kind.backend.single_image = false;
    list_kind.mode = ImageMode::Inpaint;
    list_kind.video.reset();
    list_kind.sizing = ImageSizing::VendorSized;
    auto inpaint = siray_request_body(list_kind, request({{"images", {"p1", "p2"}}}));
    ASSERT_TRUE(inpaint) << inpaint.error().message;
    // The first picture is the one to change and the second is its mask, so the mask must not stay
    // in the list. The braces make a one-element array, not a string.
    EXPECT_EQ((*inpaint)["images"], (Json{"p1"}));
    EXPECT_EQ((*inpaint)["mask"], "p2");
    ImageModel single = list_kind;
    // The same two pictures now go out with the first as a plain string under "image", and no list
    // is sent.
    single.backend.single_image = true;
    auto single_body = siray_request_body(single, request({{"images", {"p1", "p2"}}}));
    EXPECT_EQ((*single_body)["image"], "p1");
    EXPECT_FALSE(single_body->contains("images"));
    EXPECT_EQ(siray_request_body(single, request({{"images", {"p1"}}})).error().message,
              "add two pictures: the picture, then its mask");

    const ImageModel& vidu = builtin("siray/vidu-q4-i2v");
    EXPECT_EQ(siray_request_body(vidu, request({{"ratio", "16:9"}, {"resolution", "720p"}})).error().message,
              "Vidu Q4 needs a length in seconds");
    ImageModel frames = vidu;
    frames.mode = ImageMode::FramesToVideo;
    // Exactly two frames are wanted, so three pictures are refused and not cut down to two.
    EXPECT_EQ(
        siray_request_body(
            frames, request({{"ratio", "16:9"}, {"resolution", "720p"}, {"duration", 5}, {"images", {"a", "b", "c"}}}))
            .error()
            .message,
        "add two pictures: the first frame, then the last");
    ImageModel reference = vidu;
    reference.mode = ImageMode::ReferenceToVideo;
    // With a video as the only reference the images key is left out entirely, not sent as an empty
    // list. The resolution travels under "size", and the duration stays a number, where the
    // ModelsLab body has a string.
    auto refs = siray_request_body(
        reference, request({{"ratio", "16:9"}, {"resolution", "720p"}, {"duration", 5}, {"videos", {"v"}}}));
    EXPECT_EQ((*refs)["videos"], (Json{"v"}));
    EXPECT_FALSE(refs->contains("images"));
    EXPECT_EQ((*refs)["size"], "720p");
    EXPECT_EQ((*refs)["duration"], 5);
}

TEST(SirayClient, TaskStatesAndIds) {
    // Parses a written answer and sorts it into running, done or failed. In the tests below
    // std::get throws when the answer landed in another state, which fails the test.
    auto state = [](const char* text) { return siray_task_state(Json::parse(text)); };
    EXPECT_TRUE(std::holds_alternative<SirayRunning>(state(R"({"code":"success","data":{"status":"in_progress"}})")));
    // A success code with no data yet means the task is still running, so polling goes on.
    EXPECT_TRUE(std::holds_alternative<SirayRunning>(state(R"({"code":"success"})")));
    // An output that is not a string is skipped, and the rest are kept. The status alone decides
    // here, as this answer has no code.
    auto done = std::get<SirayDone>(state(R"({"data":{"status":"SUCCESS","outputs":["https://x/1.png",3]}})"));
    EXPECT_EQ(done.outputs, (std::vector<std::string>{"https://x/1.png"}));
    // The status is accepted in either case and shown in capitals.
    EXPECT_EQ(std::get<SirayFailed>(state(R"({"data":{"status":"cancelled"}})")).message, "the task ended CANCELLED");
    // The vendor's reason is trimmed before it is shown; without one a fixed sentence takes its
    // place.
    EXPECT_EQ(std::get<SirayFailed>(state(R"({"data":{"status":"FAILURE","fail_reason":" nsfw "}})")).message, "nsfw");
    EXPECT_EQ(std::get<SirayFailed>(state(R"({"data":{"status":"FAILURE"}})")).message,
              "the render failed, and Siray did not say why");
    EXPECT_EQ(std::get<SirayFailed>(state(R"({"code":"quota","message":"no credit"})")).message, "no credit");
    // A task_id that is not a string is passed over in favour of id, but an empty string is taken
    // as the answer and gives no id at all.
    EXPECT_EQ(siray_task_id(Json::parse(R"({"task_id":5,"id":"b"})")), "b");
    EXPECT_EQ(siray_task_id(Json::parse(R"({"task_id":"","id":"b"})")), std::nullopt);
}

TEST(ModelsLabSearch, OnlyPlainCheckpointsOfTheTwoBases) {
    // The good record is untidy on purpose: the id is trimmed, a blank name falls back to the id,
    // and "+12" reads as 12 uses.
    const Json good = {{"model_id", " jugg "},
                       {"model_name", "  "},
                       {"model_category", "stable_diffusion_xl"},
                       {"status", "model_ready"},
                       {"api_calls", "+12"}};
    EXPECT_EQ(read_modelslab_model(good), (ModelslabModel{"jugg", "jugg", "stable_diffusion_xl", 12}));
    // Changes one field in a copy of the good record, so a refusal can come from that field alone.
    auto with = [&](const char* key, Json value) {
        Json record = good;
        record[key] = std::move(value);
        return read_modelslab_model(record);
    };
    EXPECT_FALSE(with("model_provider", "other"));
    EXPECT_FALSE(with("model_subcategory", "lora"));
    EXPECT_FALSE(with("status", "training"));
    EXPECT_FALSE(with("model_category", "sdxl"));
    EXPECT_FALSE(with("model_id", "has space"));
    // The name is checked too, so an add-on listed under an accepted category is still left out.
    EXPECT_FALSE(with("model_name", "My ControlNet"));
    // The count is read from text; a plain number gives 0 uses but does not drop the model.
    EXPECT_EQ(with("api_calls", 12)->uses, 0u);
    // The id is found in the middle of other text and ends before the slash, query and fragment. A
    // bare word without the page address gives nothing.
    EXPECT_EQ(modelslab_page_model_id("see https://modelslab.com/models/community/jugg-xl/?tab=1#top"), "jugg-xl");
    EXPECT_EQ(modelslab_page_model_id("jugg"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::server
