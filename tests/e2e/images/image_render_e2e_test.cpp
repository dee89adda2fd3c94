// Renders through Venice and OpenRouter (fakes on loopback), the safety
// gates of a render, and the gallery routes, on the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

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

// Sends renders and gallery calls to the real server and checks both ends: what the fake vendor
// received and what the server stored and served. A render answers 202 with a job id, the job is
// polled to its end, and the file names follow from that id, such as id-0.png. The fakes return
// one tiny picture as base64, and png_chunks reads the stored file back to see what was written
// into it. Cases that expect a refusal use generate, which returns the plain answer, while those
// interested only in the result use render.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
// The exact negative prompt a vendor must receive when the filter is off. It is compared as a
// whole, so a changed word, weight or order fails the test.
const std::string kGuard = "(child:1.5), (underage:1.5), (kid:1.5), (preteen:1.5), (teen:1.5)";

// Built from iterators because picture bytes contain zeros, at which a construction from a C
// string would stop.
std::string png_bytes() {
    auto bytes = base::base64_decode(kPngBase64);
    return std::string(bytes->begin(), bytes->end());
}

// The chunk types of a PNG, with an iTXt chunk written as "iTXt:<keyword>".
std::vector<std::string> png_chunks(const std::string& bytes) {
    std::vector<std::string> out;
    // Starts at 8, behind the PNG signature. A chunk takes at least 12 bytes (4 length, 4 type, 4
    // checksum), so the loop stops where no whole chunk could follow.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        // The length is big-endian. Each byte goes through uint8_t first, since a plain char may
        // be signed and a byte from 0x80 up would otherwise spread its sign over the upper bits.
        const std::size_t length = (std::size_t(std::uint8_t(bytes[at])) << 24) |
                                   (std::size_t(std::uint8_t(bytes[at + 1])) << 16) |
                                   (std::size_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
        std::string type = bytes.substr(at + 4, 4);
        // An iTXt chunk begins with its keyword, ended by a zero byte. c_str() cuts the copied
        // data there, so only the keyword remains.
        if (type == "iTXt") type += ":" + std::string(bytes.substr(at + 8, length).c_str());
        out.push_back(type);
        // The length counts the data alone. The first chunk, IHDR, has 13 bytes of data, so the
        // walk goes from 8 to 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return out;
}

class ImageRenderE2E : public ImageE2E {
protected:
    // Returns the answer as it came. render from the base class expects a 202 and would record a
    // failure on a refusal.
    net::ClientResponse generate(const Json& body) const { return post("/api/images/generate", body); }
};

// Follows one render all the way: the request to the vendor, the finished job, the stored file
// with its record, and the gallery entry.
TEST_F(ImageRenderE2E, AVeniceRenderIsStoredStampedAndServed) {
    connect("venice", "v-key");
    auto venice = start_fake([](const RecordedRequest& request) {
        // A wrong path or key gets 404, so a job that ends as done also proves that the call was
        // addressed and keyed correctly.
        if (request.path != "/api/v1/image/generate" || request.headers.value_or("Authorization", "") != "Bearer v-key")
            return FakeReply::text("no", 404);
        return FakeReply::json(Json{{"images", {kPngBase64}}}.dump());
    });
    start({{"QUORVANE_PROVIDER_HOST_VENICE", venice->url()}});
    auto accepted =
        generate({{"model", "venice/z-image-turbo"}, {"prompt", "a red fox"}, {"ratio", "1:1"}, {"resolution", "1K"}});
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    const std::string id = Json::parse(accepted.body)["id"];
    ASSERT_EQ(id.size(), 32u);
    const Json job = finished_job(id);
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["images"], (Json{id + "-0.png"}));

    const Json sent = Json::parse(venice->requests().at(0).body);
    // Venice is sent pixels, not names: 1:1 at 1K becomes 1024 by 1024.
    EXPECT_EQ(sent["width"], 1024);
    EXPECT_EQ(sent["height"], 1024);
    // The request said nothing of safety_checker, so the filter must be on by default, and then
    // the guard is left out.
    EXPECT_EQ(sent["safe_mode"], true);
    EXPECT_FALSE(sent.contains("negative_prompt"));

    auto file = server->send({.path = "/api/images/file/" + id + "-0.png"});
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.headers.value_or("Content-Type", ""), "image/png");
    EXPECT_EQ(file.headers.value_or("Cache-Control", ""), "private, max-age=31536000, immutable");
    const auto chunks = png_chunks(file.body);
    ASSERT_GE(chunks.size(), 3u);
    // The two text chunks sit directly before IEND, which has to stay the last chunk of a PNG. The
    // size check above makes end() - 3 valid.
    EXPECT_EQ(std::vector<std::string>(chunks.end() - 3, chunks.end()),
              (std::vector<std::string>{"iTXt:quorvane", "iTXt:parameters", "IEND"}));
    // The record is found by a plain search in the file, so it must be stored as uncompressed
    // text.
    EXPECT_NE(file.body.find("\"provider\":\"Venice\""), std::string::npos);

    const Json gallery = Json::parse(server->send({.path = "/api/images/gallery"}).body);
    ASSERT_EQ(gallery["items"].size(), 1u);
    EXPECT_EQ(gallery["items"][0]["model"], "venice/z-image-turbo");
    EXPECT_EQ(gallery["items"][0]["prompt"], "a red fox");
    // The record file lies in the same folder as the picture, but the file route must not hand it
    // out.
    EXPECT_EQ(server->send({.path = "/api/images/file/" + id + ".json"}).status, 404);
    EXPECT_EQ(server->send({.path = "/api/images/jobs/nope"}).status, 404);
}

// The record is written into the picture after the render is stored; the
// stamped file must stay the owner's alone under the usual umask, and the
// stamp leaves nothing of its own behind in the gallery folder.
TEST_F(ImageRenderE2E, AStampedRenderStaysTheOwnersAlone) {
    connect("venice", "v-key");
    auto venice = start_fake([](const RecordedRequest&) {
        return FakeReply::json(Json{{"images", {kPngBase64}}}.dump());
    });
    // The mask belongs to the whole process and is inherited by a child process, so it is set just
    // for the start and put back afterwards. A fixed 022 keeps the result independent of the
    // machine the test runs on.
    const mode_t umask_before = ::umask(022);
    start({{"QUORVANE_PROVIDER_HOST_VENICE", venice->url()}});
    ::umask(umask_before);
    const Json job =
        render({{"model", "venice/z-image-turbo"}, {"prompt", "a red fox"}, {"ratio", "1:1"}, {"resolution", "1K"}});
    ASSERT_EQ(job["status"], "done") << job.dump();
    const std::string name = job["images"][0];
    const fs::path folder = user("generated-images");
    const auto chunks = png_chunks(base::read_file(folder / name).value());
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[chunks.size() - 3], "iTXt:quorvane");
    // With mask 022 a file created in the ordinary way gets 0666 less 022, that is 0644. Exactly
    // 0600 therefore shows that the stamped file had its mode set deliberately.
    EXPECT_EQ(static_cast<unsigned>(fs::status(folder / name).permissions() & fs::perms::all), 0600u);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
    // A directory is listed in no set order. Sorted, the picture comes first, because '-' in
    // id-0.png is below '.' in id.json. Exactly two names means no temporary file was left.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{name, name.substr(0, 32) + ".json"}));
}

// The gates come in order: first the confirmation, then the screening of the prompt, which stays
// in force for a confirmed user.
TEST_F(ImageRenderE2E, AnUnfilteredRenderNeedsTheConfirmationAndCarriesTheGuard) {
    connect("venice", "v-key");
    auto venice = start_fake([](const RecordedRequest&) {
        return FakeReply::json(Json{{"images", {kPngBase64}}}.dump());
    });
    start({{"QUORVANE_PROVIDER_HOST_VENICE", venice->url()}});
    // The same body is sent before and after the confirmation, so nothing but the confirmation can
    // explain the change from 403 to 202.
    const Json body = {{"model", "venice/lustify-v8"},
                       {"prompt", "a red fox"},
                       {"ratio", "1:1"},
                       {"resolution", "1.5K"},
                       {"safety_checker", false}};
    auto refused = generate(body);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(Json::parse(refused.body)["error"],
              "The safety filter can only be off after you confirm you are 18 or older. Turn the filter on, or switch "
              "it off again to confirm.");

    ASSERT_EQ(server->send({.method = "PUT", .path = "/api/images/adult"}).status, 200);
    auto accepted = generate(body);
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    const Json job = finished_job(Json::parse(accepted.body)["id"]);
    EXPECT_EQ(job["status"], "done") << job.dump();
    // One request after two attempts: the refused one never reached the vendor.
    ASSERT_EQ(venice->requests().size(), 1u);
    const Json sent = Json::parse(venice->requests()[0].body);
    EXPECT_EQ(sent["safe_mode"], false);
    EXPECT_EQ(sent["negative_prompt"], kGuard);
    EXPECT_EQ(sent["width"], 1024);  // two thirds of 1536

    // The capital T checks that case does not matter; the error quotes the word in lower case. The
    // confirmation is on record by now, so this refusal comes from the prompt alone.
    auto screened = generate({{"model", "venice/lustify-v8"},
                              {"prompt", "a portrait of a Teenager"},
                              {"ratio", "1:1"},
                              {"resolution", "1.5K"},
                              {"safety_checker", false}});
    EXPECT_EQ(screened.status, 400);
    EXPECT_EQ(
        Json::parse(screened.body)["error"],
        "With the filter off, a prompt that suggests someone under 18 is refused (\u201cteenager\u201d). Turn the "
        "filter on, or change the prompt.");
    // Still the one request from before, so the screening happens ahead of the vendor call.
    EXPECT_EQ(venice->requests().size(), 1u);
}

TEST_F(ImageRenderE2E, RequestsAreReadStrictlyAndCheckedBeforeAJobExists) {
    start();
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // Bodies are raw text because a Json object could not hold "model" twice. Faults in the shape
    // of the request give 422, values that do not fit give 400, and neither needs a connected
    // vendor.
    const Case cases[] = {
        {R"({"model":"venice/z-image-turbo","prompt":"x","ratio":"1:1"})", 422, "missing field `resolution`"},
        {R"({"model":"m","model":"n","prompt":"x","ratio":"","resolution":""})", 422, "duplicate field `model`"},
        {R"({"model":"nope/x","prompt":"x","ratio":"","resolution":""})", 400, "unknown image model: nope/x"},
        {R"({"model":"venice/z-image-turbo","prompt":"x","ratio":"5:4","resolution":"1K"})", 400,
         "ratio must be one of: 1:1, 4:3, 3:4, 3:2, 2:3, 16:9, 9:16"},
    };
    for (const auto& c : cases) {
        // Goes through send instead of post, which would take a Json value and write it out anew.
        auto answer = server->send({.method = "POST",
                                    .path = "/api/images/generate",
                                    .headers = {{"Content-Type", "application/json"}},
                                    .body = c.body});
        EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
        EXPECT_NE(answer.body.find(c.error), std::string::npos) << answer.body;
    }
}

// A missing connection is not a reason to refuse the request. It is accepted with 202, and the
// failure shows only in the job, as a sentence for the user and an empty list of pictures.
TEST_F(ImageRenderE2E, AVendorWithoutAKeyEndsTheJobWithItsSentence) {
    start();
    auto accepted =
        generate({{"model", "venice/z-image-turbo"}, {"prompt", "a red fox"}, {"ratio", "1:1"}, {"resolution", "1K"}});
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    const Json job = finished_job(Json::parse(accepted.body)["id"]);
    EXPECT_EQ(job["status"], "error");
    EXPECT_EQ(job["error"], "Venice is not connected \u2014 connect it in Settings \u2192 Models \u2192 Providers.");
    EXPECT_TRUE(job["images"].empty());
}

TEST_F(ImageRenderE2E, AnOpenRouterRenderKeepsThePicturesThatCameBack) {
    connect("openrouter", "or-key");
    auto openrouter = start_fake([](const RecordedRequest& request) {
        if (request.path == "/api/v1/images/models")
            return FakeReply::json(R"({"data":[{"id":"acme/pix","supported_parameters":{"seed":{}}}]})");
        // Three pictures come back, the middle one not valid base64. One bad picture must not lose
        // the other two.
        if (request.path == "/api/v1/images")
            return FakeReply::json(
                Json{{"data", {{{"b64_json", kPngBase64}}, {{"b64_json", "no!"}}, {{"b64_json", kPngBase64}}}}}.dump());
        return FakeReply::text("no", 404);
    });
    start({{"QUORVANE_PROVIDER_HOST_OPENROUTER", openrouter->url()}});
    // The catalog is asked for before the render, since acme/pix is not built in but comes from
    // the vendor's list.
    ASSERT_EQ(server->send({.path = "/api/images/catalog"}).status, 200);
    auto accepted = generate(
        {{"model", "openrouter/acme/pix"}, {"prompt", " a fox "}, {"ratio", ""}, {"resolution", ""}, {"seed", 7}});
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    const std::string id = Json::parse(accepted.body)["id"];
    const Json job = finished_job(id);
    ASSERT_EQ(job["status"], "done") << job.dump();
    // Files keep the position of the vendor's answer: positions 0 and 2 are stored, and the gap at
    // 1 is not closed.
    EXPECT_EQ(job["images"], (Json{id + "-0.png", id + "-2.png"}));
    for (const auto& request : openrouter->requests()) {
        // The fake also records the calls for the model list; only renders are compared here.
        if (request.path != "/api/v1/images") continue;
        EXPECT_EQ(request.headers.value_or("Authorization", ""), "Bearer or-key");
        const Json sent = Json::parse(request.body);
        // Full equality proves what is left out as well: the empty ratio and resolution are not
        // sent on, and " a fox " arrives trimmed.
        EXPECT_EQ(sent,
                  (Json{{"model", "acme/pix"}, {"prompt", "a fox"}, {"response_format", "b64_json"}, {"seed", 7}}));
    }
}

// No vendor is connected, as saving, listing and deleting work on the user's own folder alone.
TEST_F(ImageRenderE2E, PicturesAreSavedListedAndDeletedThroughTheGallery) {
    start();
    auto saved = server->send({.method = "POST", .path = "/api/images/gallery?prompt=x", .body = png_bytes()});
    ASSERT_EQ(saved.status, 201) << saved.body;
    const Json record = Json::parse(saved.body);
    // A saved picture has no vendor model, so its record carries "editor" in that place.
    EXPECT_EQ(record["model"], "editor");
    EXPECT_EQ(record["prompt"], "x");
    const std::string id = record["id"];
    EXPECT_EQ(record["images"], (Json{id + "-0.png"}));

    const Json listed = Json::parse(server->send({.path = "/api/images/gallery"}).body);
    ASSERT_EQ(listed["items"].size(), 1u);
    EXPECT_EQ(listed["items"][0]["id"], id);
    // The bytes come back unchanged: unlike a render, a saved picture is not stamped with a
    // record.
    EXPECT_EQ(server->send({.path = "/api/images/file/" + id + "-0.png"}).body, png_bytes());

    auto gif = server->send({.method = "POST", .path = "/api/images/gallery", .body = "GIF89a\x01\x00\x01\x00"});
    EXPECT_EQ(gif.status, 400);
    EXPECT_EQ(Json::parse(gif.body)["error"], "Not a picture: a save takes PNG, JPEG or WebP bytes.");
    // The picture itself is acceptable here, so the refusal is about the source, which has to name
    // a gallery file and must not climb out of the folder with "..".
    auto bad_source =
        server->send({.method = "POST", .path = "/api/images/gallery?source=../x.png", .body = png_bytes()});
    EXPECT_EQ(Json::parse(bad_source.body)["error"], "Not a gallery file: ../x.png");

    // Deleting by id takes the picture along with the entry, as the 404 for the file at the end
    // shows. A second delete answers 404, like a second withdrawal of the 18+ confirmation.
    EXPECT_EQ(server->send({.method = "DELETE", .path = "/api/images/gallery/" + id}).status, 204);
    auto again = server->send({.method = "DELETE", .path = "/api/images/gallery/" + id});
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(Json::parse(again.body)["error"], "No such image");
    EXPECT_EQ(server->send({.path = "/api/images/file/" + id + "-0.png"}).status, 404);
}

}  // namespace
}  // namespace quorvane::server::e2e
