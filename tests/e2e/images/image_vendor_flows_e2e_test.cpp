// ModelsLab and Siray renders, adding and removing ModelsLab models, and
// LoRAs, on the real server with the vendors played by fakes on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "image_e2e.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string decoded(const std::string& b64) {
    auto bytes = base::base64_decode(b64);
    return std::string(bytes->begin(), bytes->end());
}
const std::string kGreyPixel =
    decoded("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGPgZGAAAAAfAAqTqaP5AAAAAElFTkSuQmCC");
const std::string kBlackPixel =
    decoded("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYGAAAAAEAAH2FzhVAAAAAElFTkSuQmCC");
const std::string kPngUrl =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGPgZGAAAAAfAAqTqaP5AAAAAElFTkSuQmCC";
const std::string kMp4 = std::string(
    "\0\0\0\x18"
    "ftypmp42\0\0\0\0mp42isom",
    24);

FakeReply picture(const std::string& bytes) {
    FakeReply reply;
    reply.headers.set("Content-Type", "image/png; charset=binary");
    reply.body = bytes;
    return reply;
}

class ImageVendorFlowsE2E : public ImageE2E {};

TEST_F(ImageVendorFlowsE2E, AModelsLabRenderIsPolledUntilItSucceeds) {
    connect("modelslab", "ml-key");
    std::atomic<int> polls{0};
    std::unique_ptr<FakeHttpServer> modelslab;
    modelslab = start_fake([&](const RecordedRequest& request) {
        if (request.path == "/api/v6/images/text2img") {
            const std::string prompt = Json::parse(request.body)["prompt"];
            const std::string out = prompt == "black" ? "/out/black.png" : "/out/fox.png";
            return FakeReply::json(
                Json{{"status", "processing"}, {"eta", 1}, {"fetch_result", modelslab->url("/fetch/" + out.substr(5))}}
                    .dump());
        }
        if (request.path.starts_with("/fetch/")) {
            if (Json::parse(request.body)["key"] != "ml-key") return FakeReply::json(R"({"message":"bad key"})", 401);
            if (++polls % 2 == 1) return FakeReply::json(R"({"status":"processing","eta":60})");
            return FakeReply::json(
                Json{{"status", "success"}, {"output", {modelslab->url("/out/" + request.path.substr(7))}}}.dump());
        }
        if (request.path == "/out/fox.png") return picture(kGreyPixel);
        if (request.path == "/out/black.png") return picture(kBlackPixel);
        return FakeReply::text("no", 404);
    });
    start({{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}, {"QUORVANE_IMAGE_POLL_SCALE", "0.02"}});

    const Json done = render({{"model", "modelslab/qwen-image-2.1"},
                              {"prompt", "a fox"},
                              {"ratio", "3:2"},
                              {"resolution", "1K"},
                              {"seed", 7}});
    ASSERT_EQ(done["status"], "done") << done.dump();
    const auto first = modelslab->requests().at(0);
    EXPECT_EQ(first.path, "/api/v6/images/text2img");
    const Json sent = Json::parse(first.body);
    EXPECT_EQ(sent["width"], 1024);
    EXPECT_EQ(sent["height"], 688);
    EXPECT_EQ(sent["seed"], 7);
    EXPECT_EQ(sent["samples"], 1);
    EXPECT_EQ(sent["num_inference_steps"], 30);
    EXPECT_EQ(sent["model_id"], "qwen-edit-2.1");
    EXPECT_EQ(sent["safety_checker"], true);
    EXPECT_FALSE(sent.contains("negative_prompt"));
    EXPECT_GE(polls.load(), 2);
    const std::string name = done["images"][0];
    EXPECT_TRUE(name.ends_with("-0.png"));
    EXPECT_EQ(server->send({.path = "/api/images/file/" + name}).status, 200);

    const Json black =
        render({{"model", "modelslab/qwen-image-2.1"}, {"prompt", "black"}, {"ratio", "1:1"}, {"resolution", "1K"}});
    EXPECT_EQ(black["status"], "error");
    EXPECT_EQ(
        black["error"],
        "ModelsLab's safety filter refused this render and sent back a black picture. Change the prompt, or turn the "
        "NSFW filter off in the model's settings.");
    EXPECT_EQ(Json::parse(server->send({.path = "/api/images/gallery"}).body)["items"].size(), 1u);
}

// A render's link is the vendor's word: one that leads to a file far larger
// than any render (here 257 MiB) fails the job once the download passes
// 256 MiB, instead of being held whole in the server's memory (an endless
// one would take the server down) and stored as a picture.
TEST_F(ImageVendorFlowsE2E, ALinkToAFileFarLargerThanARenderFailsTheJob) {
    connect("modelslab", "ml-key");
    const auto huge = std::make_shared<const std::string>(kGreyPixel + std::string(257u << 20, '\0'));
    std::unique_ptr<FakeHttpServer> modelslab;
    modelslab = start_fake([&](const RecordedRequest& request) {
        if (request.path == "/api/v6/images/text2img")
            return FakeReply::json(Json{{"status", "success"}, {"output", {modelslab->url("/out/huge.png")}}}.dump());
        if (request.path == "/out/huge.png") return picture(*huge);
        return FakeReply::text("no", 404);
    });
    start({{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}, {"QUORVANE_IMAGE_POLL_SCALE", "0.02"}});

    const Json job =
        render({{"model", "modelslab/qwen-image-2.1"}, {"prompt", "a fox"}, {"ratio", "1:1"}, {"resolution", "1K"}});
    EXPECT_EQ(job["status"], "error") << job.dump().substr(0, 300);
    const std::string error = job["error"].is_string() ? job["error"].get<std::string>() : "";
    EXPECT_TRUE(error.starts_with("Downloading the image failed: ")) << error;
    EXPECT_NE(error.find("answer too large: over 268435456 bytes"), std::string::npos) << error;
    std::size_t stored = 0;
    if (fs::exists(user("generated-images")))
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(user("generated-images"))) ++stored;
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(server->send({.path = "/api/images/gallery"}).status, 200);
}

TEST_F(ImageVendorFlowsE2E, ModelsLabAnswersThatEndARenderAndALinkThatAppearsLate) {
    connect("modelslab", "ml-key");
    std::atomic<int> late_asks{0};
    std::unique_ptr<FakeHttpServer> modelslab;
    modelslab = start_fake([&](const RecordedRequest& request) {
        if (request.path == "/api/v6/images/text2img") {
            const std::string prompt = Json::parse(request.body)["prompt"];
            if (prompt == "nowhere") return FakeReply::json(R"({"status":"processing"})");
            if (prompt == "missing") return FakeReply::json(R"({"status":"error","message":"Model not found"})");
            return FakeReply::json(Json{{"status", "success"}, {"output", {modelslab->url("/out/" + prompt)}}}.dump());
        }
        if (request.path == "/out/page") return FakeReply::text("<html>", 200);
        if (request.path == "/out/late") {
            if (++late_asks < 3) return FakeReply::text("not yet", 404);
            return picture(kGreyPixel);
        }
        return FakeReply::text("no", 404);
    });
    start({{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}, {"QUORVANE_IMAGE_POLL_SCALE", "0.02"}});
    auto ending = [&](const std::string& prompt) {
        return render(
            {{"model", "modelslab/qwen-image-2.1"}, {"prompt", prompt}, {"ratio", "1:1"}, {"resolution", "1K"}});
    };
    EXPECT_EQ(ending("nowhere")["error"], "ModelsLab said processing but gave nowhere to fetch from.");
    EXPECT_EQ(
        ending("missing")["error"],
        "ModelsLab: Model not found \u2014 ModelsLab's own answer for qwen-edit-2.1, an id its model page lists. It "
        "has passed within minutes before: try again shortly, or use another model");
    EXPECT_EQ(ending("page")["error"], "ModelsLab's link gave text/plain; charset=utf-8, not a image");
    const Json late = ending("late");
    EXPECT_EQ(late["status"], "done") << late.dump();
    EXPECT_EQ(late_asks.load(), 3);
}

TEST_F(ImageVendorFlowsE2E, ASirayClipIsPolledAfterFiveSecondsAndATaskThatEndsCancelledFails) {
    connect("siray", "sk-siray");
    std::mutex mutex;
    std::map<std::string, Clock::time_point> started, first_poll;
    std::unique_ptr<FakeHttpServer> siray;
    siray = start_fake([&](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (request.path == "/out.mp4") {
            // The download carries no key.
            if (request.headers.get("Authorization")) return FakeReply::text("key sent to a link", 400);
            return FakeReply::text(kMp4);
        }
        if (request.headers.value_or("Authorization", "") != "Bearer sk-siray")
            return FakeReply::json(R"({"message":"no"})", 401);
        if (request.method == "POST" && request.path == "/v1/video/generations") {
            const std::string task = Json::parse(request.body)["prompt"] == "stop" ? "t-stop" : "t-go";
            started[task] = Clock::now();
            return FakeReply::json(Json{{"task_id", task}}.dump());
        }
        if (request.path.starts_with("/v1/video/generations/")) {
            const std::string task = request.path.substr(22);
            first_poll.emplace(task, Clock::now());
            if (task == "t-stop") return FakeReply::json(R"({"code":"success","data":{"status":"cancelled"}})");
            return FakeReply::json(
                Json{{"code", "success"}, {"data", {{"status", "SUCCESS"}, {"outputs", {siray->url("/out.mp4"), 3}}}}}
                    .dump());
        }
        return FakeReply::text("no", 404);
    });
    start({{"QUORVANE_PROVIDER_HOST_SIRAY", siray->url()}});
    const Json clip = {{"model", "siray/vidu-q4-i2v"}, {"prompt", "a fox runs"}, {"ratio", "16:9"},
                       {"resolution", "720p"},         {"images", {kPngUrl}},    {"duration", 5}};
    Json stopping = clip;
    stopping["prompt"] = "stop";
    auto go = post("/api/images/generate", clip);
    auto stop = post("/api/images/generate", stopping);
    ASSERT_EQ(go.status, 202) << go.body;
    ASSERT_EQ(stop.status, 202) << stop.body;
    const Json done = finished_job(Json::parse(go.body)["id"]);
    const Json cancelled = finished_job(Json::parse(stop.body)["id"]);
    ASSERT_EQ(done["status"], "done") << done.dump();
    EXPECT_TRUE(done["images"][0].get<std::string>().ends_with("-0.mp4"));
    EXPECT_EQ(cancelled["status"], "error");
    EXPECT_NE(cancelled["error"].get<std::string>().find("the task ended CANCELLED"), std::string::npos)
        << cancelled.dump();
    {
        std::lock_guard lock(mutex);
        EXPECT_GE(first_poll["t-go"] - started["t-go"], 5s);
    }
    for (const auto& request : siray->requests()) {
        if (request.method != "POST") continue;
        const Json body = Json::parse(request.body);
        EXPECT_EQ(body["model"], "vidu/vidu-q4-i2v");
        EXPECT_EQ(body["duration"], 5);
        EXPECT_EQ(body["size"], "720p");
        EXPECT_EQ(body["aspect_ratio"], "16:9");
        EXPECT_EQ(body["image"], kPngUrl);
        EXPECT_EQ(body["audio_enable"], true);
    }
}

TEST_F(ImageVendorFlowsE2E, SirayPollFailuresAreToleratedTwentyFourTimesInARow) {
    connect("siray", "sk-siray");
    std::mutex mutex;
    std::map<std::string, int> polls;
    auto siray = start_fake([&](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (request.method == "POST") {
            const std::string prompt = Json::parse(request.body)["prompt"];
            if (prompt == "no id") return FakeReply::json(R"({"task_id":""})");
            return FakeReply::json(Json{{"task_id", prompt}}.dump());
        }
        const std::string task = request.path.substr(request.path.rfind('/') + 1);
        const int n = ++polls[task];
        if (task == "denied") return FakeReply::json(R"({"error":{"message":"bad key"}})", 401);
        if (task == "flaky" && n <= 24) return FakeReply::text("busy", 503);
        if (task == "down") return FakeReply::text("busy", 503);
        return FakeReply::json(R"({"data":{"status":"SUCCESS","outputs":[]}})");
    });
    start({{"QUORVANE_PROVIDER_HOST_SIRAY", siray->url()}, {"QUORVANE_IMAGE_POLL_SCALE", "0.01"}});
    auto clip = [&](const std::string& prompt) {
        return render({{"model", "siray/vidu-q4-i2v"},
                       {"prompt", prompt},
                       {"ratio", "16:9"},
                       {"resolution", "720p"},
                       {"images", {kPngUrl}},
                       {"duration", 5}});
    };
    EXPECT_EQ(clip("flaky")["error"], "Siray finished with no video.");  // answered at the 25th poll
    EXPECT_EQ(
        clip("down")["error"],
        "Siray stopped answering while your render was running (Siray: 503 Service Unavailable busy). It may still "
        "finish there: check your Siray dashboard before starting it again.");
    EXPECT_EQ(clip("denied")["error"], "Siray: bad key");
    EXPECT_EQ(clip("no id")["error"], "Siray started no task: no id came back");
    std::lock_guard lock(mutex);
    EXPECT_EQ(polls["flaky"], 25);
    EXPECT_EQ(polls["down"], 25);
    EXPECT_EQ(polls["denied"], 1);
}

TEST_F(ImageVendorFlowsE2E, AddingAndRemovingModelsLabModels) {
    start();
    auto listed = post("/api/images/models", {{"id", "  qwen-edit-2.1  "}});
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(Json::parse(listed.body), (Json{{"added", false}, {"model", "modelslab/qwen-image-2.1"}}));
    auto unconnected = post("/api/images/models", {{"id", "juggernaut-xl"}});
    EXPECT_EQ(unconnected.status, 409);
    EXPECT_EQ(Json::parse(unconnected.body)["error"],
              "ModelsLab is not connected \u2014 connect it in Settings \u2192 Models \u2192 Providers.");
    auto never = server->send({.method = "DELETE", .path = "/api/images/models?id=never"});
    EXPECT_EQ(never.status, 404);
    EXPECT_EQ(Json::parse(never.body)["error"], "No model you added has that id");

    connect("modelslab", "ml-key");
    auto modelslab = start_fake([](const RecordedRequest& request) {
        if (request.headers.value_or("key", "") != "ml-key") return FakeReply::json(R"({"message":"bad key"})", 401);
        if (request.path == "/api/v6/model-search/juggernaut-xl")
            return FakeReply::json(
                R"({"status":"success","data":{"model_id":"juggernaut-xl","model_name":"Juggernaut XL",
                "model_category":"stable_diffusion_xl","status":"model_ready","api_calls":"900",
                "endpoint_configurations":[{"endpoint":"v6/images/text2img"}]}})");
        if (request.path == "/api/v6/model-search/some-lora")
            return FakeReply::json(
                R"({"status":"success","data":{"model_id":"some-lora","model_category":"stable_diffusion",
                "status":"model_ready","model_subcategory":"lora","endpoint_configurations":[{"endpoint":"v6/images/text2img"}]}})");
        return FakeReply::json(R"({"status":"error","message":"Model not found"})");
    });
    server.reset();
    start({{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}});
    auto added = post("/api/images/models", {{"id", "juggernaut-xl"}});
    EXPECT_EQ(added.status, 201) << added.body;
    EXPECT_EQ(Json::parse(added.body), (Json{{"added", true}, {"model", "modelslab/juggernaut-xl"}}));
    auto lora = post("/api/images/models", {{"id", "some-lora"}});
    EXPECT_EQ(lora.status, 400);
    EXPECT_TRUE(
        Json::parse(lora.body)["error"].get<std::string>().starts_with("some-lora is not a ModelsLab checkpoint"));
    EXPECT_EQ(post("/api/images/models", {{"id", "ghost"}}).status, 400);
    const Json catalog = Json::parse(server->send({.path = "/api/images/catalog"}).body);
    EXPECT_EQ(catalog["models"].back()["id"], "modelslab/juggernaut-xl");
    EXPECT_EQ(catalog["models"].back()["label"], "Juggernaut XL");
    EXPECT_EQ(post("/api/images/models", {{"id", "juggernaut-xl"}}).status, 200);  // now listed
    EXPECT_EQ(server->send({.method = "DELETE", .path = "/api/images/models?id=juggernaut-xl"}).status, 404);
    EXPECT_EQ(server->send({.method = "DELETE", .path = "/api/images/models?id=modelslab/juggernaut-xl"}).status, 204);
}

TEST_F(ImageVendorFlowsE2E, LorasAreListedForTheModelsBaseAndKeptForADay) {
    connect("modelslab", "ml-key");
    auto modelslab = start_fake([](const RecordedRequest& request) {
        if (request.path != "/api/v4/dreambooth/model_list" || Json::parse(request.body)["key"] != "ml-key")
            return FakeReply::text("no", 404);
        return FakeReply::json(R"([
            {"model_id":"detail-xl","model_name":"Detail","model_category":"stable_diffusion_xl","model_subcategory":"lora","status":"model_ready","api_calls":"500","is_nsfw":"yes"},
            {"model_id":"alpha-xl","model_name":"Alpha","model_category":"stable_diffusion_xl","model_subcategory":"lora","status":"model_ready","api_calls":"500","is_nsfw":"True"},
            {"model_id":"top-xl","model_name":"Top","model_category":"stable_diffusion_xl","model_subcategory":"lora","status":"model_ready","api_calls":"900"},
            {"model_id":"sd15","model_name":"Old","model_category":"stable_diffusion","model_subcategory":"lora","status":"model_ready"},
            {"model_id":"ckpt","model_category":"stable_diffusion_xl","model_subcategory":"checkpoint","status":"model_ready"}])");
    });
    start({{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}});
    auto none = server->send({.path = "/api/images/loras?model=modelslab/flux-3"});
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(Json::parse(none.body)["error"], "FLUX.3 takes no LoRA");
    auto first = server->send({.path = "/api/images/loras?model=modelslab/epicrealism-xl"});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(
        Json::parse(first.body),
        Json::parse(R"({"base":"stable_diffusion_xl","loras":[{"id":"top-xl","name":"Top","nsfw":false,"uses":900},
                  {"id":"alpha-xl","name":"Alpha","nsfw":false,"uses":500},{"id":"detail-xl","name":"Detail","nsfw":true,"uses":500}]})"));
    const auto asked = modelslab->requests().size();
    EXPECT_EQ(server->send({.path = "/api/images/loras?model=modelslab/cyberrealistic-v3-2"}).status, 200);
    EXPECT_EQ(modelslab->requests().size(), asked);
}

}  // namespace
}  // namespace quorvane::server::e2e
