// A speech or transcription vendor that quotes the key back in its refusal,
// whole or cut short by the server's limit on a vendor's words: neither the
// key nor its head reaches the answer (a Settings card shows it) or the log.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "fake_vendors.hpp"
#include "speech_fixture.hpp"

namespace quorvane::server::e2e {
namespace {

constexpr std::string_view kKey = "sk-echoed-speech-key-0123456789";
// Not even the key's first characters show: a quote cut short is still the key.
constexpr std::string_view kKeyHead = kKey.substr(0, 6);

struct EchoCase {
    std::string vendor;  // its speech-keys.json entry and host setting
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class EchoedKeysE2E : public SpeechServerTest {};

TEST_F(EchoedKeysE2E, AVendorQuotingTheKeyBackShowsItNowhere) {
    const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};
    const std::vector<std::pair<std::string, std::string>> clip{{"x-quorvane-audio-rate", "16000"},
                                                                {"x-quorvane-audio-channels", "1"}};
    const std::string key_body = nlohmann::json{{"api_key", kKey}}.dump();
    const std::string tone(32000, '\x10');
    for (bool cut : {false, true})
        for (const EchoCase& c : {
                 EchoCase{"elevenlabs", "PUT", "/api/speech/keys/elevenlabs", key_body, json},
                 EchoCase{"fish", "PUT", "/api/speech/keys/fish", key_body, json},
                 EchoCase{"elevenlabs", "POST", "/api/speech/elevenlabs/speak", R"({"text":"Hi"})", json},
                 EchoCase{"fish", "POST", "/api/speech/fish/speak", R"({"text":"Hi"})", json},
                 EchoCase{"fish", "GET", "/api/speech/fish/voices/find?q=anna", "", {}},
                 EchoCase{"elevenlabs", "GET", "/api/speech/elevenlabs/voices/find?q=anna", "", {}},
                 EchoCase{"deepgram", "POST", "/api/hearing/deepgram/transcribe", tone, clip},
                 EchoCase{"fish", "POST", "/api/hearing/fish/transcribe", tone, clip},
                 EchoCase{"elevenlabs", "POST", "/api/hearing/elevenlabs/transcribe", tone, clip},
             }) {
            SCOPED_TRACE(c.method + " " + c.path + (cut ? ", cut short" : ", whole"));
            auto vendor = start_fake(cut ? cut_key_refusal : echo_key_refusal);
            world.dir().write(".quorvane/USER/speech-keys.json",
                              nlohmann::json::array({{{"provider", c.vendor}, {"api_key", kKey}}}).dump());
            start({{provider_host_setting(c.vendor), vendor->url()}});
            const auto answer =
                server->send({.method = c.method, .path = c.path, .headers = c.headers, .body = c.body});
            ASSERT_FALSE(vendor->requests().empty()) << answer.body;
            EXPECT_EQ(answer.status, 400) << answer.body;
            EXPECT_NE(answer.body.find("rejected the key"), std::string::npos) << answer.body;
            EXPECT_NE(answer.body.find("[key]"), std::string::npos) << answer.body;
            EXPECT_EQ(answer.body.find(kKeyHead), std::string::npos) << answer.body;
            server->kill_now();
            expect_not_logged(world, kKeyHead);
            server.reset();
        }
}

// Fish Audio's credit refusal puts a hint after the vendor's words: a key
// quoted there and cut short stands mid-sentence, not at the text's end.
TEST_F(EchoedKeysE2E, ACreditRefusalQuotingTheKeyCutShortShowsNoneOfIt) {
    auto vendor = start_fake([](const quorvane::testing::RecordedRequest& request) {
        auto reply = cut_key_refusal(request);
        reply.status = 402;
        return reply;
    });
    world.dir().write(".quorvane/USER/speech-keys.json",
                      nlohmann::json::array({{{"provider", "fish"}, {"api_key", kKey}}}).dump());
    start({{provider_host_setting("fish"), vendor->url()}});
    const auto answer = server->send({.method = "POST",
                                      .path = "/api/speech/fish/speak",
                                      .headers = {{"Content-Type", "application/json"}},
                                      .body = R"({"text":"Hi"})"});
    ASSERT_FALSE(vendor->requests().empty()) << answer.body;
    EXPECT_NE(answer.body.find("Its API credit is separate"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("[key]"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(kKeyHead), std::string::npos) << answer.body;
    server->kill_now();
    expect_not_logged(world, kKeyHead);
    server.reset();
}

}  // namespace
}  // namespace quorvane::server::e2e
