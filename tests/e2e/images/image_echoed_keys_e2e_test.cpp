// A vendor that quotes the key back in its refusal, whole or cut short by
// the server's limit on a vendor's words: the failed render job the image
// studio shows, the answers of the ModelsLab model routes and the server's
// log never hold the key nor its head.
#include <string>
#include <tuple>

#include "fake_vendors.hpp"
#include "image_e2e.hpp"

namespace quorvane::server::e2e {
namespace {

constexpr std::string_view kKey = "sk-echoed-image-key-0123456789";
// Not even the key's first characters show: a quote cut short is still the key.
constexpr std::string_view kKeyHead = kKey.substr(0, 6);

class ImageEchoedKeysE2E : public ImageE2E {};

TEST_F(ImageEchoedKeysE2E, ARenderRefusalQuotingTheKeyShowsItNowhere) {
    struct RenderCase {
        std::string vendor, model, resolution;
        bool cut;  // the quote cut short, else whole
    };
    for (const RenderCase& c : {
             RenderCase{"modelslab", "modelslab/qwen-image-2.1", "1K", false},
             RenderCase{"venice", "venice/lustify-v8", "2K", false},
             RenderCase{"modelslab", "modelslab/qwen-image-2.1", "1K", true},
             RenderCase{"venice", "venice/lustify-v8", "2K", true},
         }) {
        SCOPED_TRACE(c.model + (c.cut ? ", cut short" : ", whole"));
        auto vendor = start_fake(c.cut ? cut_key_refusal : echo_key_refusal);
        std::filesystem::remove(user("providers.json"));
        connect(c.vendor, std::string(kKey));
        start({{provider_host_setting(c.vendor), vendor->url()}, {"QUORVANE_IMAGE_POLL_SCALE", "0.02"}});
        const Json job =
            render({{"model", c.model}, {"prompt", "a fox"}, {"ratio", "1:1"}, {"resolution", c.resolution}});
        ASSERT_FALSE(vendor->requests().empty());
        EXPECT_EQ(job["status"], "error") << job.dump();
        const std::string error = job.value("error", "");
        EXPECT_NE(error.find("[key]"), std::string::npos) << error;
        EXPECT_EQ(error.find(kKeyHead), std::string::npos) << error;
        server->kill_now();
        expect_not_logged(world, kKeyHead);
        server.reset();
    }
}

TEST_F(ImageEchoedKeysE2E, AModelsLabRefusalQuotingTheKeyShowsInNoModelAnswer) {
    auto vendor = start_fake(echo_key_refusal);
    connect("modelslab", std::string(kKey));
    start({{"QUORVANE_PROVIDER_HOST_MODELSLAB", vendor->url()}});
    for (const auto& [method, path, body] : {
             std::tuple<std::string, std::string, std::string>{
                 "GET", "/api/images/models/search?q=anime&base=stable_diffusion_xl", ""},
             {"POST", "/api/images/models", R"({"id":"some-model"})"},
             {"GET", "/api/images/loras?model=modelslab/epicrealism-xl", ""},
         }) {
        SCOPED_TRACE(method + " " + path);
        const std::size_t before = vendor->requests().size();
        const auto answer = server->send(
            {.method = method, .path = path, .headers = {{"Content-Type", "application/json"}}, .body = body});
        EXPECT_GT(vendor->requests().size(), before);
        EXPECT_GE(answer.status, 400) << answer.body;
        EXPECT_NE(answer.body.find("[key]"), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find(kKeyHead), std::string::npos) << answer.body;
    }
    server->kill_now();
    expect_not_logged(world, kKeyHead);
}

}  // namespace
}  // namespace quorvane::server::e2e
