// A vendor that redirects elsewhere never gets the user's key sent there:
// keyed calls follow only redirects within the vendor's own origin, a
// ModelsLab poll goes only to the API base, and keyless output downloads
// keep following wherever they lead.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/base64.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "image_e2e.hpp"

namespace quorvane::server::e2e {
namespace {

using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

// Plays two loopback origins against each other: a vendor that answers or redirects the server's
// calls, and a second one that serves a picture for every request and records it. The prompt of a
// render selects how the vendor behaves, so one running server passes through several cases.
// Afterwards the requests recorded by the second origin decide the outcome: how many there were,
// and whether carries_key finds the key in them. The vendor lambdas read pointers captured by
// reference, so those are declared before the fakes are started.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGPgZGAAAAAfAAqTqaP5AAAAAElFTkSuQmCC";

// The status is the caller's choice because it changes what a client repeats: 307 and 308 keep the
// method and body, while a 302 is commonly followed with a GET.
FakeReply redirect(int status, const std::string& to) {
    FakeReply reply = FakeReply::text("moved", status);
    reply.headers.set("Location", to);
    return reply;
}

FakeReply picture() {
    FakeReply reply;
    reply.headers.set("Content-Type", "image/png");
    // The result is dereferenced unchecked, which holds because the input is the valid constant
    // above.
    auto bytes = base::base64_decode(kPngBase64);
    reply.body.assign(bytes->begin(), bytes->end());
    return reply;
}

// Header names are enough: a "key" or Authorization header counts whatever its value. In the body
// and the request target the key's own text is searched for.
bool carries_key(const RecordedRequest& request, const std::string& key) {
    return request.body.find(key) != std::string::npos || request.headers.contains("key") ||
           request.headers.contains("Authorization") || request.target.find(key) != std::string::npos;
}

class ImageRedirectsE2E : public ImageE2E {
protected:
    // Another loopback origin that answers everything with a picture.
    std::unique_ptr<FakeHttpServer> elsewhere = start_fake([](const RecordedRequest&) { return picture(); });

    // Passes on an empty list, so the tests also state how many requests they expect at the other
    // origin.
    void expect_no_key_elsewhere(const std::string& key) const {
        for (const auto& request : elsewhere->requests())
            EXPECT_FALSE(carries_key(request, key)) << request.method << " " << request.target;
    }
};

TEST_F(ImageRedirectsE2E, KeyedVendorCallsFollowOnlyTheirOwnOrigin) {
    connect("venice", "v-key");
    std::unique_ptr<FakeHttpServer> vendor;
    // The lambda asks for vendor->url() only when a request comes in, by which time the assignment
    // has been made.
    vendor = start_fake([&](const RecordedRequest& request) {
        // The quotes are part of the search, so it matches a JSON string that is exactly "same"
        // and not the word within a longer prompt.
        const std::string prompt = request.body.find("\"same\"") != std::string::npos ? "same" : "away";
        if (request.path == "/api/v1/image/generate")
            return prompt == "same" ? redirect(307, vendor->url("/api/v1/image/generate-here"))
                                    : redirect(308, elsewhere->url("/steal"));
        if (request.path == "/api/v1/image/generate-here")
            return FakeReply::json(Json{{"images", {kPngBase64}}}.dump());
        // Unexpected paths lead to the other origin too, so a stray call that followed the
        // redirect would show in its list.
        return redirect(302, elsewhere->url("/steal"));
    });
    start({{"QUORVANE_PROVIDER_HOST_VENICE", vendor->url()}});

    const Json same =
        render({{"model", "venice/z-image-turbo"}, {"prompt", "same"}, {"ratio", "1:1"}, {"resolution", "1K"}});
    EXPECT_EQ(same["status"], "done") << same.dump();
    const Json away =
        render({{"model", "venice/z-image-turbo"}, {"prompt", "away"}, {"ratio", "1:1"}, {"resolution", "1K"}});
    EXPECT_EQ(away["status"], "error") << away.dump();
    EXPECT_TRUE(elsewhere->requests().empty());
    expect_no_key_elsewhere("v-key");
}

// Three prompts give three endings: a redirected submit, an answer without an id, and one with an
// id that runs through to the picture.
TEST_F(ImageRedirectsE2E, ModelsLabPollsOnlyItsApiBaseAndOutputsFollowAnywhere) {
    connect("modelslab", "ml-key");
    std::unique_ptr<FakeHttpServer> modelslab;
    modelslab = start_fake([&](const RecordedRequest& request) {
        if (request.path == "/api/v6/images/text2img") {
            const std::string prompt = Json::parse(request.body)["prompt"];
            if (prompt == "moved") return redirect(307, elsewhere->url("/api/v6/images/text2img"));
            // fetch_result names the other origin on purpose. Polling carries the key, so the
            // server must not use this address and has to build its own from the id.
            Json answer{{"status", "processing"}, {"eta", 1}, {"fetch_result", elsewhere->url("/fetch/9")}};
            // With id 9 the poll goes to /api/v6/images/fetch/9 on the vendor's host, which hands
            // out the picture's address.
            if (prompt == "with id") answer["id"] = 9;
            return FakeReply::json(answer.dump());
        }
        if (request.path == "/api/v6/images/fetch/9")
            return FakeReply::json(Json{{"status", "success"}, {"output", {modelslab->url("/out/9.png")}}}.dump());
        if (request.path == "/out/9.png") return redirect(302, elsewhere->url("/cdn/9.png"));
        return FakeReply::text("no", 404);
    });
    start({{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}, {"QUORVANE_IMAGE_POLL_SCALE", "0.02"}});
    auto ending = [&](const std::string& prompt) {
        return render(
            {{"model", "modelslab/qwen-image-2.1"}, {"prompt", prompt}, {"ratio", "1:1"}, {"resolution", "1K"}});
    };

    EXPECT_EQ(ending("moved")["status"], "error");
    // Without an id only the foreign address is left, and the job ends with an error instead of
    // asking there.
    EXPECT_EQ(ending("no id")["error"], "ModelsLab said processing but gave nowhere to fetch from.");
    const Json polled = ending("with id");
    EXPECT_EQ(polled["status"], "done") << polled.dump();

    // Only the keyless download reached the other host, and it was served.
    ASSERT_EQ(elsewhere->requests().size(), 1u);
    EXPECT_EQ(elsewhere->requests()[0].path, "/cdn/9.png");
    expect_no_key_elsewhere("ml-key");
}

}  // namespace
}  // namespace quorvane::server::e2e
