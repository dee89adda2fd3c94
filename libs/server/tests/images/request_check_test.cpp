// The checks every render passes, and the pieces vendor bodies are made of.
#include <gtest/gtest.h>

#include "quorvane/base/base64.hpp"
#include "quorvane/server/images/minor_screen.hpp"
#include "quorvane/server/images/request.hpp"
#include "quorvane/server/images/vendor_body.hpp"

namespace quorvane::server {
namespace {

using Json = nlohmann::json;

// Matching works on lowered text with punctuation turned to spaces, and the answer quotes that
// form: "a 12-Year-Old" gives "12 year" and "age: 9" gives "age 9". Words match whole, so "kidney"
// and "minority" pass although they contain "kid" and "minor". Ages count from 1 to 17, which is
// why 0 and 18 pass.
TEST(MinorScreen, WordsPairsAndAges) {
    // An empty match means the prompt passes the screen; otherwise it holds the exact words a
    // refusal would quote.
    struct Case {
        std::string prompt;
        std::optional<std::string> match;
    };
    // Edge inputs are here as well as plain ones: digits outside ASCII, a number too big for 32
    // bits, an empty prompt and one of punctuation alone all give no match. When a prompt holds
    // two hits one is returned, so "young boy, 10 years" answers "young boy".
    const Case cases[] = {
        {"A portrait of a Teenager", "teenager"},
        {"kidney stones", std::nullopt},
        {"minority report", std::nullopt},
        {"childish", std::nullopt},
        {"young girls dancing", "young girls"},
        {"school girls", std::nullopt},
        {"schoolgirls", "schoolgirls"},
        {"under age", "under age"},
        {"grade school friends", "grade school"},
        {"a 12-Year-Old", "12 year"},
        {"17 yrs", "17 yrs"},
        {"18 years", std::nullopt},
        {"0 years", std::nullopt},
        {"12 months", std::nullopt},
        {"a 12yo girl", "12yo girl"},
        {"she is 12yo", "12yo"},
        {"a 10yrold boy", "10yrold boy"},
        {"12years", std::nullopt},
        {"12year", std::nullopt},
        {"aged 16", "aged 16"},
        {"age: 9", "age 9"},
        {"age 18", std::nullopt},
        {"aged 30", std::nullopt},
        {"age", std::nullopt},
        {"007 y", "007 y"},
        {"\u0661\u0662 years", std::nullopt},
        {"99999999999 years", std::nullopt},
        {"", std::nullopt},
        {"?!...", std::nullopt},
        {"young boy, 10 years", "young boy"},
        {"little kid", "kid"},
        {"\u00c9COLE KID", "kid"},
    };
    for (const auto& c : cases) EXPECT_EQ(minor_word_in_prompt(c.prompt), c.match) << c.prompt;
}

// The header is given without its comma. Three bytes become "eHh4", with no padding. The payload
// is a run of 'x' and not a real picture, so an accepted case shows that the check goes by the
// header, the base64 and the size, not by the pixels.
std::string data_url(std::string_view header, std::size_t bytes) {
    return std::string(header) + "," + base::base64_encode(std::string(bytes, 'x'));
}

// The body goes through the same reader as a real request, so the checks see fields with their
// defaults filled in. A body that fails to read throws, which keeps a mistake in a test case from
// passing for a refusal by the check.
GenerateRequest request(Json body) {
    auto read = GenerateRequest::read(body.dump());
    if (!read) throw std::runtime_error(read.error().message);
    // The value sits inside the result object, so it needs an explicit move; a plain return would
    // copy the pictures too.
    return std::move(*read);
}

// An empty string stands for an accepted request, so one table can hold both outcomes.
std::string refusal(Json body) {
    auto checked = check_generate_request(request(std::move(body)));
    return checked ? "" : checked.error().message;
}

// Some bodies break several rules at once, and the sentence expected shows which is checked first.
// With ratio "5:4x" and an unknown "steps" setting the ratio answers; four LoRAs with a bad id and
// a strength of 0.01 are refused for their number. Moving a check in check_generate_request can
// therefore change these answers.
TEST(GenerateRequestCheck, TheFirstBrokenRuleAnswers) {
    const std::string png = data_url("data:image/png;base64", 3);
    // All four fields are written even when empty, because the reader refuses a body that lacks
    // one. An empty ratio or resolution means that none was chosen.
    const auto req = [](std::string model, std::string prompt, std::string ratio, std::string resolution) {
        return Json{{"model", model}, {"prompt", prompt}, {"ratio", ratio}, {"resolution", resolution}};
    };
    // The body is taken by value, so a shared base such as flux3_edit stays unchanged between
    // cases. Setting a key that exists replaces it, which is how a case swaps the prompt or the
    // pictures.
    auto with = [](Json body, const std::string& key, Json value) {
        body[key] = std::move(value);
        return body;
    };
    // Two pictures are the base because the role cases send two roles, and the number of roles has
    // to equal the number of pictures.
    const Json flux3_edit = with(req("modelslab/flux-3-edit", "p", "1:1", "1K"), "images", {png, png});
    // An empty sentence marks a request that must pass.
    struct Case {
        Json body;
        std::string sentence;
    };
    // The 4939 limit comes from the role text put before the prompt. "Image 1 is reference image
    // 1." is 29 characters; two of these, a space between them and two line breaks make 61, and
    // 5000 - 61 = 4939. The picture limit counts decoded bytes: 5,000,000 and 5,000,001 bytes both
    // encode to 6,666,668 characters, yet just the second is refused. In the braces, a list of
    // pairs that start with a string becomes an object, so a LoRA list needs one more level to
    // become an array.
    const std::vector<Case> cases = {
        {req("modelslab/background-remover", "", "", ""), "add the picture to cut out"},
        {req("modelslab/background-remover", "a cat", "", ""), "Background Remover takes no prompt"},
        {req("modelslab/flux-3", "   ", "1:1", "1K"), "prompt is required"},
        {req("modelslab/qwen-image-2.1", "p", "", "1K"), "ratio must be one of: 1:1, 4:3, 3:4, 3:2, 2:3, 16:9, 9:16"},
        {req("modelslab/qwen-image-2.1", "p", "1:1", ""), "resolution must be one of: 1K, 1.5K, 2K"},
        {with(req("modelslab/flux-klein-edit", "p", "1:1", ""), "images", {png}),
         "Flux Klein 9B keeps the size of the image it edits \u2014 it takes no ratio or size"},
        {with(flux3_edit, "roles", {"reference", "target"}), "one target picture at most, and it is sent first"},
        {with(flux3_edit, "roles", {"target", "reference"}), ""},
        {with(with(flux3_edit, "images", {png, png, png}), "roles", {"target", "reference"}),
         "send one role for each picture"},
        {with(with(req("venice/qwen-edit-uncensored", "p", "", ""), "images", {png}), "roles", {"target"}),
         "Qwen Edit Uncensored takes no roles for its pictures \u2014 only an edit of several pictures does"},
        {with(with(flux3_edit, "roles", {"reference", "reference"}), "prompt", std::string(4939, 'a')), ""},
        {with(with(flux3_edit, "roles", {"reference", "reference"}), "prompt", std::string(4940, 'a')),
         "prompt must be at most 4939 characters \u2014 4940 here, with the 61 that say which picture is which"},
        {with(req("modelslab/flux-3", "p", "1:1", "1K"), "prompt", std::string(5001, 'a')),
         "prompt must be at most 5000 characters"},
        {with(flux3_edit, "images", Json(std::vector<std::string>(11, png))),
         "FLUX.3 (Image to image) takes at most 10 pictures"},
        {with(req("venice/qwen-edit-uncensored", "p", "", ""), "images", {png, png}),
         "Qwen Edit Uncensored (Image to image) takes at most 1 picture"},
        {with(req("modelslab/minimax-h3-frames", "p", "", "768p"), "images", {png}),
         "add two pictures: the first frame, then the last"},
        {with(req("modelslab/flux-3", "p", "1:1", "1K"), "images", {png}),
         "FLUX.3 (Text to image) works from text alone \u2014 pick a variant that takes pictures"},
        {with(req("modelslab/flux-3", "p", "1:1", "1K"), "duration", 0),
         "FLUX.3 makes a picture \u2014 it takes no video, sound or length. Switch to Videos for those."},
        {with(req("modelslab/wan-3.0-t2v", "p", "16:9", "720p"), "duration", 31), "Wan 3.0 makes 4-30 seconds, not 31"},
        {with(req("modelslab/wan-3.0-t2v", "p", "16:9", "720p"), "duration", 30), ""},
        {req("modelslab/wan-3.0-t2v", "p", "16:9", "720p"), "Wan 3.0 needs a length in seconds"},
        {with(with(with(req("modelslab/minimax-h3-frames", "p", "", "768p"), "images", {png, png}), "duration", 5),
              "audio", {data_url("data:audio/mp3;base64", 3)}),
         "MiniMax H3 (Start & end frame) takes no sound clips"},
        {with(req("modelslab/flux-3-v2v", "p", "", "HD"), "duration", 5), "add the video clip to start from"},
        {with(flux3_edit, "images", {png, data_url("data:image/webp;base64", 3)}), "image 2 must be a PNG or JPEG"},
        {with(flux3_edit, "images", {data_url("data:image/PNG;base64", 3), png}), "image 1 must be a PNG or JPEG"},
        {with(flux3_edit, "images", {"data:image/png;base64,", png}), ""},
        {with(flux3_edit, "images", {"data:image/png;base64,QQ", png}), "image 1 is not valid base64"},
        {with(flux3_edit, "images", {"no comma", png}), "image 1 is not a data: URL"},
        {with(flux3_edit, "images", {data_url("data:image/png;base64", 5'000'001), png}),
         "image 1 is 5.0 MB; the vendor takes at most 5 MB"},
        {with(flux3_edit, "images", {data_url("data:image/png;base64", 5'000'000), png}), ""},
        {with(req("modelslab/flux-3", "p", "1:1", "1K"), "negative_prompt", "blur"), "FLUX.3 takes no negative prompt"},
        {with(req("modelslab/flux-3", "p", "1:1", "1K"), "negative_prompt", "   "), ""},
        {with(req("modelslab/flux-3", "p", "1:1", "1K"), "seed", 3), "FLUX.3 takes no seed"},
        {with(req("modelslab/flux-3", "p", "1:1", "1K"), "loras", {{{"id", "a"}, {"strength", 0.5}}}),
         "FLUX.3 takes no LoRA"},
        {with(req("modelslab/epicrealism-xl", "p", "1:1", "1K"), "loras",
              Json(std::vector<Json>(4, {{"id", "my lora"}, {"strength", 0.01}}))),
         "at most 3 LoRAs on one render"},
        {with(req("modelslab/epicrealism-xl", "p", "1:1", "1K"), "loras", {{{"id", "my lora"}, {"strength", 0.5}}}),
         "\u201cmy lora\u201d is not a LoRA id"},
        {with(req("modelslab/epicrealism-xl", "p", "1:1", "1K"), "loras", {{{"id", "a"}, {"strength", 0.09}}}),
         "a LoRA's strength is 0.1-1, not 0.09"},
        {with(req("modelslab/epicrealism-xl", "p", "1:1", "1K"), "loras",
              {{{"id", "a"}, {"strength", 0.1}}, {{"id", "b"}, {"strength", 1}}}),
         ""},
        {with(with(req("modelslab/ultra-resolution", "", "", ""), "images", {png}), "extras", {{"scale", "5"}}),
         "Scale: must be one of: 2, 3, 4"},
        {with(with(req("modelslab/ultra-resolution", "", "", ""), "images", {png}), "extras", {{"scale", 2}}),
         "Scale: must be one of: 2, 3, 4"},
        {with(with(req("modelslab/ultra-resolution", "", "", ""), "images", {png}), "extras", {{"scale", "2"}}), ""},
        {with(req("modelslab/flux-3", "p", "1:1", "1K"), "extras", {{"steps", 3}}),
         "FLUX.3 takes no setting called steps"},
        {with(req("modelslab/flux-3", "p", "5:4x", "1K"), "extras", {{"steps", 3}}),
         "ratio must be one of: 1:1, 21:9, 16:9, 5:4, 4:5, 9:16, 9:21"},
        {with(req("venice/lustify-v8", "aged 16", "1:1", "1.5K"), "safety_checker", true), ""},
        {with(req("venice/lustify-v8", "aged 16", "1:1", "1.5K"), "safety_checker", false),
         "With the filter off, a prompt that suggests someone under 18 is refused (\u201caged 16\u201d). Turn the filter on, "
         "or change the prompt."},
    };
    // The failure text is cut to 300 characters because the bodies with a 5 MB picture would
    // otherwise print millions.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.body), c.sentence) << c.body.dump().substr(0, 300);
}

// Results are compared as JSON text, not as JSON values, because nlohmann treats 7 and 7.0 as
// equal and the test has to tell them apart.
TEST(GenerateRequestCheck, ExtrasResolveToTheValuesSent) {
    // A request that passes supplies a complete model to start from; it is held in a local object
    // so that its settings can be replaced below.
    ImageModel model =
        *check_generate_request(
             request({{"model", "modelslab/flux-3"}, {"prompt", "p"}, {"ratio", "1:1"}, {"resolution", "1K"}}))
             .value();
    ExtraSetting count;
    count.key = "count";
    count.label = "Count";
    count.kind = ExtraSetting::Kind::Number;
    count.min = 1;
    count.max = 10;
    // With this flag a value must be whole, though it may be written as 7.0; it is then sent as
    // the integer 7.
    count.integer = true;
    ExtraSetting weight;
    weight.key = "weight";
    weight.label = "Weight";
    weight.kind = ExtraSetting::Kind::Number;
    weight.min = 0;
    // The upper bound belongs to the range, so 5 is accepted, and it goes out as 5.0 because this
    // setting is not marked as an integer.
    weight.max = 5;
    ExtraSetting steps;
    steps.key = "steps";
    steps.label = "Steps";
    steps.kind = ExtraSetting::Kind::Choice;
    // "x" is listed so that a value can pass the check against the options and still fail when it
    // is turned into a number.
    steps.options = {"1.5", "2", "x"};
    // The choice arrives as text and leaves as a number: "1.5" becomes 1.5 and "2" becomes 2, not
    // 2.0.
    steps.numeric = true;
    ExtraSetting on;
    on.key = "on";
    on.label = "On";
    on.kind = ExtraSetting::Kind::Switch;
    // This replaces the model's own list, so the tests below depend on these four settings alone.
    // None of them has to be sent; one that is missing from the request is missing from the
    // result.
    model.extras = {count, weight, steps, on};
    // The model is handed over directly, so the "m" in the request is never looked up here. The
    // result is either the resolved object as text or the refusal.
    auto resolved = [&](Json extras) -> std::string {
        auto r = request({{"model", "m"}, {"prompt", "p"}, {"ratio", ""}, {"resolution", ""}, {"extras", extras}});
        auto out = resolve_extras(model, r);
        return out ? Json(*out).dump() : out.error().message;
    };
    EXPECT_EQ(resolved({{"count", 7.0}}), R"({"count":7})");
    EXPECT_EQ(resolved({{"count", 2.5}}), "Count: must be a whole number");
    EXPECT_EQ(resolved({{"count", 11}}), "Count: must be between 1 and 10");
    EXPECT_EQ(resolved({{"weight", 5}}), R"({"weight":5.0})");
    // A Number setting wants a JSON number, while the Choice setting below wants its option as a
    // string.
    EXPECT_EQ(resolved({{"weight", "5"}}), "Weight: must be a number");
    // The keys come out sorted because a JSON object here keeps them in order, whatever order the
    // settings are listed in.
    EXPECT_EQ(resolved({{"steps", "1.5"}, {"on", true}}), R"({"on":true,"steps":1.5})");
    EXPECT_EQ(resolved({{"steps", "2"}}), R"({"steps":2})");
    EXPECT_EQ(resolved({{"steps", "x"}}), "Steps: x is not a number");
    // A switch takes true or false; 1 does not count as true.
    EXPECT_EQ(resolved({{"on", 1}}), "On: must be on or off");
}

// This test looks for a fragment of each message, so it holds even if the position at the end
// changes; the next test pins the whole text.
TEST(GenerateRequestRead, StrictFields) {
    struct Case {
        std::string body;
        std::string error;
    };
    // The bodies are raw text, since a Json value could not hold the same key twice. A null
    // safety_checker is refused and not read as the default.
    const Case cases[] = {
        {R"({"model":"m","prompt":"p","ratio":"r"})", "missing field `resolution`"},
        {R"({"prompt":"p","ratio":"r","resolution":""})", "missing field `model`"},
        {R"({"model":"m","prompt":"p","ratio":"r","resolution":"","seed":1,"seed":2})", "duplicate field `seed`"},
        {R"({"model":"m","prompt":"p","ratio":"r","resolution":"","safety_checker":null})", "safety_checker"},
        {R"({"model":"m","prompt":"p","ratio":"r","resolution":"","roles":["main"]})",
         "roles[0]: unknown variant `main`, expected `target` or `reference`"},
        {R"({"model":"m","prompt":"p","ratio":"r","resolution":"","duration":-1})", "duration"},
        {R"({"model":"m","prompt":"p","ratio":"r","resolution":"","loras":[{"id":"a"}]})",
         "loras[0]: missing field `strength`"},
    };
    for (const auto& c : cases) {
        auto read = GenerateRequest::read(c.body);
        // Stops here if the body was accepted, since there would be no error to read on the next
        // line.
        ASSERT_FALSE(read) << c.body;
        EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
    }
    // An unknown key is skipped without an error, a seed may be negative, and a safety_checker
    // that is not sent reads as true.
    auto plain =
        GenerateRequest::read(R"({"model":"m","prompt":"p","ratio":"r","resolution":"","seed":-1,"unknown":1})");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->safety_checker);
    EXPECT_EQ(plain->seed, -1);
}

// Every member's refusal word for word, with its place, and what an accepted
// body reads as.
TEST(GenerateRequestRead, AnswersWordForWord) {
    // Turns either outcome into one line: "ok" and the fields in a fixed order, or the error kind
    // as a number and its message. Among the cases kind 1 covers wrong or missing data and kind 5
    // covers text that ends too early.
    auto answer = [](const std::string& body) -> std::string {
        auto r = GenerateRequest::read(body);
        if (!r) return std::to_string(static_cast<int>(r.error().kind)) + " " + r.error().message;
        // Starting from an explicit empty array makes an empty list print as [] and not as null.
        Json loras = Json::array();
        for (const auto& pick : r->loras) loras.push_back(Json::array({pick.id, pick.strength}));
        Json roles = Json::array();
        // Roles are printed by number, which pins target to 0 and reference to 1.
        for (auto role : r->roles) roles.push_back(static_cast<int>(role));
        Json extras = Json::object();
        for (const auto& [key, value] : r->extras) extras[key] = value;
        // Optional fields that are absent print as null, so a missing seed can be told from a seed
        // of 0. The fifteen positions match the "15 elements" in the message for a request sent as
        // an array.
        return "ok " +
               Json::array({r->model, r->prompt, r->ratio, r->resolution,
                            r->negative_prompt ? Json(*r->negative_prompt) : Json(), r->seed ? Json(*r->seed) : Json(),
                            r->safety_checker, r->images, roles, r->videos, r->audio,
                            r->duration ? Json(*r->duration) : Json(), r->external_refs, loras, extras})
                   .dump();
    };
    // These 52 characters, and the brace before them, take columns 1 to 53 of most bodies below.
    // Changing any of them shifts the columns in the expected messages.
    const std::string head = R"("model":"m","prompt":"p","ratio":"r","resolution":"")";
    struct Case {
        std::string body;
        std::string answer;
    };
    // A scalar is reported at its last character: after the 53 characters of the opening,
    // `,"seed":1.5` ends at column 64. A wrong object or array is reported just before its
    // bracket, so `"videos":{}` gives 63. Null reads as absent for negative_prompt, seed and
    // duration, but is refused for the flags, lists and extras. 4294967296 is the first number too
    // big for a 32-bit duration. A LoRA may also be written as an array of id and strength.
    const std::vector<Case> cases = {
        {"{" + head + "}", R"(ok ["m","p","r","",null,null,true,[],[],[],[],null,false,[],{}])"},
        {"{" + head +
             R"(,"negative_prompt":"n","seed":-3,"safety_checker":false,"images":["a"],"roles":["target","reference"],)"
             R"("videos":["v"],"audio":["s"],"duration":5,"external_refs":true,"loras":[{"id":"l","strength":0.5},["k",1]],)"
             R"("extras":{"z":1,"a":[true]}})",
         R"(ok ["m","p","r","","n",-3,false,["a"],[0,1],["v"],["s"],5,true,[["l",0.5],["k",1.0]],{"a":[true],"z":1}])"},
        {"{" + head + R"(,"negative_prompt":null,"seed":null,"duration":null})",
         R"(ok ["m","p","r","",null,null,true,[],[],[],[],null,false,[],{}])"},
        {R"(["m","p","r",""])",
         "1 invalid length 4, expected struct GenerateRequest with 15 elements at line 1 column 16"},
        {R"({"prompt":"p"})", "1 missing field `model` at line 1 column 14"},
        {R"({"model":"m","prompt":"p","ratio":"r"})", "1 missing field `resolution` at line 1 column 38"},
        {R"({"model":null,"prompt":"p","ratio":"r","resolution":""})",
         "1 model: invalid type: null, expected a string at line 1 column 13"},
        {R"({"model":"m","prompt":2,"ratio":"r","resolution":""})",
         "1 prompt: invalid type: integer `2`, expected a string at line 1 column 23"},
        {"{" + head + R"(,"negative_prompt":1})",
         "1 negative_prompt: invalid type: integer `1`, expected a string at line 1 column 73"},
        {"{" + head + R"(,"seed":1.5})",
         "1 seed: invalid type: floating point `1.5`, expected i64 at line 1 column 64"},
        {"{" + head + R"(,"seed":"1"})", "1 seed: invalid type: string \"1\", expected i64 at line 1 column 64"},
        {"{" + head + R"(,"safety_checker":null})",
         "1 safety_checker: invalid type: null, expected a boolean at line 1 column 75"},
        {"{" + head + R"(,"images":null})", "1 images: invalid type: null, expected a sequence at line 1 column 67"},
        {"{" + head + R"(,"images":["a",3]})",
         "1 images[1]: invalid type: integer `3`, expected a string at line 1 column 69"},
        {"{" + head + R"(,"roles":"target"})",
         "1 roles: invalid type: string \"target\", expected a sequence at line 1 column 70"},
        {"{" + head + R"(,"roles":["target",1]})",
         "1 roles[1]: invalid type: integer `1`, expected enum PictureRole at line 1 column 73"},
        {"{" + head + R"(,"roles":["main"]})",
         "1 roles[0]: unknown variant `main`, expected `target` or `reference` at line 1 column 69"},
        {"{" + head + R"(,"videos":{}})", "1 videos: invalid type: map, expected a sequence at line 1 column 63"},
        {"{" + head + R"(,"audio":[null]})", "1 audio[0]: invalid type: null, expected a string at line 1 column 67"},
        {"{" + head + R"(,"duration":-1})",
         "1 duration: invalid value: integer `-1`, expected u32 at line 1 column 67"},
        {"{" + head + R"(,"duration":4294967296})",
         "1 duration: invalid value: integer `4294967296`, expected u32 at line 1 column 75"},
        {"{" + head + R"(,"external_refs":null})",
         "1 external_refs: invalid type: null, expected a boolean at line 1 column 74"},
        {"{" + head + R"(,"loras":null})", "1 loras: invalid type: null, expected a sequence at line 1 column 66"},
        {"{" + head + R"(,"loras":[{"id":"a"}]})", "1 loras[0]: missing field `strength` at line 1 column 73"},
        {"{" + head + R"(,"loras":[["a"]]})",
         "1 invalid length 1, expected struct LoraPick with 2 elements at line 1 column 0"},
        {"{" + head + R"(,"loras":[7]})",
         "1 loras[0]: invalid type: integer `7`, expected struct LoraPick at line 1 column 64"},
        {"{" + head + R"(,"extras":null})", "1 extras: invalid type: null, expected a map at line 1 column 67"},
        {"{" + head + R"(,"extras":[]})", "1 extras: invalid type: sequence, expected a map at line 1 column 63"},
        {"{" + head + R"(,"seed":1,"seed":2})", "1 duplicate field `seed` at line 1 column 69"},
        {R"("m")", "1 invalid type: string \"m\", expected struct GenerateRequest at line 1 column 3"},
        {R"({"model":)", "5 EOF while parsing a value at line 1 column 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.body), c.answer) << c.body;
}

TEST(VendorPieces, RolesGuardSizesAndFixedFields) {
    auto r = request({{"model", "m"}, {"prompt", "  a fox  "}, {"ratio", ""}, {"resolution", ""}});
    EXPECT_EQ(prompt_with_roles(r), "a fox");
    // With two targets and no reference no role text is added, and the prompt is just trimmed.
    r.roles = {PictureRole::Target, PictureRole::Target};
    EXPECT_EQ(prompt_with_roles(r), "a fox");
    r.roles = {PictureRole::Reference};
    EXPECT_EQ(prompt_with_roles(r), "Image 1 is reference image 1.\n\na fox");
    // References have a count of their own, apart from the picture number, so the second picture
    // is reference image 1.
    r.roles = {PictureRole::Target, PictureRole::Reference, PictureRole::Reference};
    EXPECT_EQ(describe_picture_roles(r.roles),
              "Image 1 is the target image. Image 2 is reference image 1. Image 3 is reference image 2.");

    ImageModel model;
    model.negative = true;
    model.nsfw_toggle = true;
    GenerateRequest g;
    // With no negative prompt typed and the filter left on there is nothing to send, and the
    // result is empty, not an empty string.
    EXPECT_EQ(negative_prompt_with_guard(model, g), std::nullopt);
    g.safety_checker = false;
    EXPECT_EQ(negative_prompt_with_guard(model, g), std::string(kMinorGuard));
    // Pins the length of the guard text, so a change to its wording that alters the length fails
    // here.
    EXPECT_EQ(kMinorGuard.size(), 65u);
    g.negative_prompt = " blur ";
    // The typed text is trimmed and comes first, then a comma and the guard: 6 + 65 = 71
    // characters.
    EXPECT_EQ(negative_prompt_with_guard(model, g), "blur, " + std::string(kMinorGuard));
    // Without the toggle, a request with the filter off no longer brings in the guard.
    model.nsfw_toggle = false;
    EXPECT_EQ(negative_prompt_with_guard(model, g), "blur");
    // An unscreened model gets the guard even while the request asks for the filter.
    model.unscreened = true;
    g.safety_checker = true;
    EXPECT_EQ(negative_prompt_with_guard(model, g), "blur, " + std::string(kMinorGuard));

    struct Size {
        std::string ratio;
        std::uint32_t side;
        std::uint32_t width, height;
    };
    // The long side is kept as given and the short one is fitted to a multiple of 16: 3:2 at 1024
    // gives 682.7, sent as 688, and 16:9 at 1920 gives 1080, sent as 1088. For 1:1 the height is
    // the side that is fitted, hence 682 by 688. 21:9 would give about 439 and is raised to 512.
    // Spaces around the numbers are ignored.
    const Size sizes[] = {{"1:1", 1024, 1024, 1024}, {"16:9", 1024, 1024, 576},    {"9:16", 1024, 576, 1024},
                          {"4:3", 1024, 1024, 768},  {"3:2", 1024, 1024, 688},     {"21:9", 1024, 1024, 512},
                          {"16:9", 1280, 1280, 720}, {" 3 : 2 ", 1024, 1024, 688}, {"1:1", 682, 682, 688},
                          {"16:9", 1920, 1920, 1088}};
    for (const auto& s : sizes) {
        auto made = pixel_size_for_ratio(s.ratio, s.side);
        ASSERT_TRUE(made) << s.ratio;
        EXPECT_EQ(*made, std::pair(s.width, s.height)) << s.ratio << " " << s.side;
    }
    // A zero, a letter, a missing number, a missing colon and a sign are each refused, and the
    // message repeats the ratio as it was sent.
    for (std::string bad : {"0:1", "a:1", "1-1", ":1", "+:1", "-1:1"})
        EXPECT_EQ(pixel_size_for_ratio(bad, 1024).error().message, "bad ratio " + bad);

    model.vendor_sizes = {{"1K", "1k"}};
    EXPECT_EQ(vendor_size_name(model, "1K").value(), "1k");
    // A resolution without an entry is an error; the name is not passed through as it stands.
    EXPECT_EQ(vendor_size_name(model, "2K").error().message, "no vendor name for resolution 2K");
    model.fixed_fields = {{"quality", "medium"}, {"guidance_scale", "7"}};
    // The body already has a quality, so that value wins over the fixed "medium", and just the
    // guidance_scale is added.
    Json body = {{"quality", "high"}};
    apply_fixed_fields(model, body);
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(body, (Json{{"quality", "high"}, {"guidance_scale", "7"}}));
}

}  // namespace
}  // namespace quorvane::server
