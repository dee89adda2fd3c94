// The speech routes of the real server: the vendor list, keys checked by the
// vendor before they are stored, and speech streamed as whole 16-bit samples.
// Fish Audio and the account service are loopback fakes
// (QUORVANE_PROVIDER_HOST_FISH, QUORVANE_API_URL).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "speech_fixture.hpp"

namespace quorvane::server::e2e {
namespace {

using quorvane::testing::FakeChunk;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

// Ends with a colon because the reason follows it, so the test compares the beginning of
// voices_error and not the whole text.
constexpr const char* kNotSignedIn = "Not signed in to Quorvane, so your voices cannot be read or saved: ";

// Fish Audio: audio in chunks of 3, 1 and 5 bytes for the key "fish-key-12345", 401 for any other.
FakeReply fish_speech(const RecordedRequest& request) {
    // Another path gets 404, so a test that sees speech or a stored key also shows that the server
    // asked for this one.
    if (request.path != "/v1/tts") return FakeReply::text("no", 404);
    // The comparison is exact: a key sent on with the blanks a user typed around it would get the
    // 401.
    if (request.headers.value_or("Authorization", "") != "Bearer fish-key-12345")
        return FakeReply::json(R"({"message":"Invalid api key"})", 401);
    // Nine bytes, cut at odd places on purpose. Of the first three, one sample is whole and \x03
    // must wait for \x04 from the next chunk; the last five make two samples and leave \x09
    // without a partner.
    return FakeReply::chunked({{"\x01\x02\x03"},
                               {"\x04", std::chrono::milliseconds(20)},
                               {std::string("\x05\x06\x07\x08\x09"), std::chrono::milliseconds(20)}},
                              "audio/pcm");
}

class SpeechE2E : public SpeechServerTest {
protected:
    void start(const std::string& fish_host, std::optional<std::string> account = std::nullopt) {
        // The base class must be named: this start hides the inherited one, and a plain call would
        // look here first.
        SpeechServerTest::start({{"QUORVANE_PROVIDER_HOST_FISH", fish_host}}, std::move(account));
    }
    std::filesystem::path keys_file() const { return world.data() / "USER" / "speech-keys.json"; }
};

TEST_F(SpeechE2E, ListsTheThreeVendorsWithStarterVoicesWhileSignedOut) {
    // Nothing normally listens on port 9, so a list that depended on reaching Fish Audio would
    // show up here as a failure.
    start("http://127.0.0.1:9");
    const auto answer = call("GET", "/api/speech");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json list = Json::parse(answer.body);
    // Asserted, not just expected, because the lookups by index 1 and 2 further down rely on three
    // entries; indexing a const array past its end is undefined in nlohmann::json.
    ASSERT_EQ(list["providers"].size(), 3u);
    std::vector<std::string> ids;
    for (const auto& provider : list["providers"]) {
        ids.push_back(provider["id"]);
        EXPECT_EQ(provider["configured"], false);
        EXPECT_FALSE(provider.contains("key_hint"));
    }
    // The order counts as well as the names: this test and the seeding test take Fish Audio from
    // index 1.
    EXPECT_EQ(ids, (std::vector<std::string>{"deepgram", "fish", "elevenlabs"}));
    // Being signed out does not fail the request: the status stays 200 and the reason travels
    // beside the providers.
    EXPECT_TRUE(list["voices_error"].get<std::string>().starts_with(kNotSignedIn)) << list["voices_error"];
    const Json& fish = list["providers"][1];
    ASSERT_EQ(fish["voices"].size(), 5u);
    for (const auto& voice : fish["voices"]) EXPECT_EQ(voice["added"], true);
    EXPECT_EQ(fish["default_voice"], "575cf6bd62dc413d9fa3c50532e956a4");
    EXPECT_EQ(fish["speed"]["min"], 0.5);
    // 0.7f widens to about 0.69999999, which is not equal to the double 0.7, hence the cast. The
    // 0.5 above is exact in binary and needs none.
    EXPECT_EQ(list["providers"][2]["speed"]["min"], static_cast<double>(0.7f));  // widened from 32 bits
}

TEST_F(SpeechE2E, AKeyIsStoredOnlyAfterTheVendorSpokeWithIt) {
    auto fish = start_fake(fish_speech);
    start(fish->url());
    // The blanks are part of the case: the fake accepts the bare key alone, so a 200 means they
    // were trimmed before the vendor was asked.
    const auto put = call("PUT", "/api/speech/keys/fish", R"({"api_key":"  fish-key-12345  "})");
    ASSERT_EQ(put.status, 200) << put.body;
    const Json view = Json::parse(put.body);
    EXPECT_EQ(view["configured"], true);
    // For this key the hint keeps the first five characters and the last four, and the middle
    // stays hidden.
    EXPECT_EQ(view["key_hint"], "fish-…2345");
    EXPECT_EQ(view["speed"]["default"], 1.0);
    // The key check is itself a short speech request, so it is the first one the fake records;
    // at() throws if the server stored the key without asking.
    const auto check = fish->requests().at(0);
    EXPECT_EQ(check.headers.value_or("model", ""), "s2.1-pro-free");
    EXPECT_EQ(Json::parse(check.body)["text"], "Ready.");

    // Kept as raw text so that the file can be compared byte for byte after the refused key.
    const auto stored = quorvane::testing::read_file(keys_file());
    EXPECT_EQ(Json::parse(stored)[0]["api_key"], "fish-key-12345");
    struct stat st {};
    ASSERT_EQ(::stat(keys_file().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto rejected = call("PUT", "/api/speech/keys/fish", R"({"api_key":"wrong-key-000"})");
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(error_of(rejected), "Fish Audio rejected the key: Invalid api key");
    // A refused key must leave the earlier, working one in place.
    EXPECT_EQ(quorvane::testing::read_file(keys_file()), stored);

    const auto blank = call("PUT", "/api/speech/keys/fish", R"({"api_key":"   "})");
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(error_of(blank), "The key is empty.");
    // Two calls are the accepted key and the wrong one; the blank key was turned down without
    // asking the vendor.
    EXPECT_EQ(fish->requests().size(), 2u);

    EXPECT_EQ(call("DELETE", "/api/speech/keys/fish").status, 204);
    const auto again = call("DELETE", "/api/speech/keys/fish");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(error_of(again), "No key stored for Fish Audio");
}

TEST_F(SpeechE2E, SpeechStreamsAsWholeSamples) {
    auto fish = start_fake(fish_speech);
    start(fish->url());
    ASSERT_EQ(call("PUT", "/api/speech/keys/fish", R"({"api_key":"fish-key-12345"})").status, 200);

    const auto spoken = call("POST", "/api/speech/fish/speak", R"({"text":"Hello there"})");
    ASSERT_EQ(spoken.status, 200) << spoken.body;
    // Eight of the nine bytes arrive, four whole samples in their original order, and the unpaired
    // \x09 is dropped. The literal holds no zero byte, so building the string from it loses
    // nothing.
    EXPECT_EQ(spoken.body, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
    EXPECT_EQ(spoken.headers.value_or("Content-Type", ""), "audio/pcm");
    EXPECT_EQ(spoken.headers.value_or("Cache-Control", ""), "no-store");
    EXPECT_EQ(spoken.headers.value_or("x-quorvane-audio-format", ""), "s16le");
    EXPECT_EQ(spoken.headers.value_or("x-quorvane-audio-rate", ""), "24000");
    EXPECT_EQ(spoken.headers.value_or("x-quorvane-audio-channels", ""), "1");
    // A browser hides these custom headers from a script on another origin unless they are named
    // here, and the script could not tell the rate or format of the samples.
    EXPECT_EQ(spoken.headers.value_or("Access-Control-Expose-Headers", ""),
              "x-quorvane-audio-format, x-quorvane-audio-rate, x-quorvane-audio-channels");
    // The last request is the speech; the first was the key check made by the PUT.
    const Json sent = Json::parse(fish->requests().back().body);
    EXPECT_EQ(sent["text"], "Hello there");
    EXPECT_EQ(sent["reference_id"], "575cf6bd62dc413d9fa3c50532e956a4");
    EXPECT_EQ(sent["format"], "pcm");
    EXPECT_EQ(sent["sample_rate"], 24000);
    // Settings the caller did not give are left out of the vendor's request, not sent as defaults.
    EXPECT_FALSE(sent.contains("prosody") || sent.contains("temperature"));

    call("POST", "/api/speech/fish/speak", R"({"text":"Hi","speed":1.5,"expressivity":1})");
    const Json tuned = Json::parse(fish->requests().back().body);
    EXPECT_EQ(tuned["prosody"]["speed"], 1.5);
    // Full expressivity, 1, becomes temperature 0.85, again held in 32 bits and so compared as a
    // widened float.
    EXPECT_EQ(tuned["temperature"], static_cast<double>(0.85f));
}

TEST_F(SpeechE2E, BadRequestsAreRefusedBeforeAnyVendorCall) {
    auto fish = start_fake(fish_speech);
    start(fish->url());
    // With a key stored, the Fish Audio refusals below cannot be put down to a missing key.
    ASSERT_EQ(call("PUT", "/api/speech/keys/fish", R"({"api_key":"fish-key-12345"})").status, 200);
    const std::size_t before = fish->requests().size();
    struct Case {
        std::string method, path, body;
        int status;
        std::string error;
    };
    // Two ElevenLabs rows fix the order of the checks: with no key stored, real text gives 409 but
    // blank text gives 400, so the text is looked at first. Vendor ids are case-sensitive, and
    // 2001 characters is one past the limit.
    const Case cases[] = {
        {"POST", "/api/speech/fish/speak", Json{{"text", std::string(2001, 'x')}}.dump(), 400,
         "2001 characters; the most Fish Audio speaks in one call is 2000. Shorten it."},
        {"POST", "/api/speech/fish/speak", R"({"text":"Hi","voice":"nobody"})", 400,
         "Fish Audio has no voice 'nobody'."},
        {"POST", "/api/speech/elevenlabs/speak", R"({"text":"Hi"})", 409,
         "No ElevenLabs key yet. Add one on Models → Providers → Speech providers."},
        {"POST", "/api/speech/elevenlabs/speak", R"({"text":"  "})", 400, "Nothing to say: the text is empty."},
        {"POST", "/api/speech/ElevenLabs/speak", R"({"text":"Hi"})", 404, "Unknown speech provider 'ElevenLabs'"},
        {"PUT", "/api/speech/keys/Fish", R"({"api_key":"k"})", 404, "Unknown speech provider 'Fish'"},
        {"DELETE", "/api/speech/keys/deepgram", "", 404, "No key stored for Deepgram"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path << ": " << answer.body;
        EXPECT_EQ(error_of(answer), c.error) << c.path;
    }
    // The body is valid JSON, but no Content-Type header is given, and that alone earns the 415.
    const auto not_json =
        server->send({.method = "POST", .path = "/api/speech/fish/speak", .body = R"({"text":"Hi"})"});
    EXPECT_EQ(not_json.status, 415);
    EXPECT_EQ(fish->requests().size(), before);
}

TEST_F(SpeechE2E, AVendorThatBreaksOffAfterSomeAudioCutsTheBodyOff) {
    auto fish = start_fake([&](const RecordedRequest& request) {
        // The key check must still succeed, or no key would be stored and the speech request would
        // never get to the reply that hangs.
        if (Json::parse(request.body)["text"] == "Ready.") return fish_speech(request);
        FakeReply reply = FakeReply::chunked({{"\x01\x02\x03\x04"}}, "audio/pcm");
        reply.hang_after_chunks = true;
        return reply;
    });
    start(fish->url());
    ASSERT_EQ(call("PUT", "/api/speech/keys/fish", R"({"api_key":"fish-key-12345"})").status, 200);
    // The vendor goes away once the page holds the first audio.
    std::atomic<bool> heard{false};
    // The thread uses heard and fish by reference and must be joined before they go. An ASSERT
    // placed between here and the join could return early and destroy a joinable thread, which
    // ends the whole process.
    std::thread breaker([&] {
        if (quorvane::testing::wait_until([&] { return heard.load(); }, std::chrono::seconds(20))) fish->stop();
    });
    net::ClientRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/api/speech/fish/speak";
    request.headers.set("x-quorvane-token", server->door_token());
    request.headers.set("Content-Type", "application/json");
    request.body = R"({"text":"Hello"})";
    std::string received;
    int status = 0;
    net::HttpClient client;
    auto answer = client.stream(
        request,
        [&](std::string_view chunk) {
            received.append(chunk);
            heard = true;
            return true;
        },
        [&](int s, const net::Headers&) { status = s; });
    breaker.join();
    // The status had gone out before the vendor broke off, so it stays 200; the failed stream is
    // the sign left to the page.
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(heard);
    EXPECT_FALSE(answer) << "a cut-off body must not read as a normal end";
    EXPECT_EQ(received.size() % 2, 0u);
}

TEST_F(SpeechE2E, APageThatStopsReadingClosesTheVendorConnection) {
    // Fish Audio sends one piece of audio, then waits for more to be asked
    // of it until the server closes the connection.
    std::atomic<bool> vendor_closed{false};
    RawVendor fish(1, [&](int fd, int) {
        RawVendor::read_request(fd);
        // One chunk of four bytes without the closing zero-length chunk, so the reply stays
        // unfinished and the server has reason to keep the connection open.
        RawVendor::write_all(
            fd, std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n\x01\x02\x03\x04\r\n"));
        char byte = 0;
        // read gives 0 once the other side closes and a negative value on an error; both end the
        // loop.
        while (::read(fd, &byte, 1) > 0) {}
        vendor_closed = true;
    });
    // Written straight to the file: a PUT would first speak with the key, and this vendor never
    // finishes a reply.
    world.dir().write(".quorvane/USER/speech-keys.json", R"([{"provider":"fish","api_key":"fish-key-12345"}])");
    start(fish.url());

    net::ClientRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(server->port()) + "/api/speech/fish/speak";
    request.headers.set("x-quorvane-token", server->door_token());
    request.headers.set("Content-Type", "application/json");
    request.body = R"({"text":"A long text"})";
    net::HttpClient page;
    auto read = page.stream(request, [](std::string_view) { return false; });  // the page goes away at once
    EXPECT_FALSE(read);
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return vendor_closed.load(); }, std::chrono::seconds(15)))
        << "the vendor connection stayed open after the page left";
}

TEST_F(SpeechE2E, TheFirstRefreshSeedsTheStarterVoicesAndListsWhatTheAccountHolds) {
    // Counts reads of the voice list, so that the account looks empty before the seeding and holds
    // one voice after it.
    std::atomic<int> reads{0};
    auto account = start_fake([&](const RecordedRequest& request) {
        if (request.headers.value_or("Authorization", "") != "Bearer account-token")
            return FakeReply::text("who?", 401);
        if (request.method == "POST" && request.path == "/api/v1/speech-voices/seed") return FakeReply::json("{}");
        if (request.method == "GET" && request.path == "/api/v1/speech-voices") {
            if (reads++ == 0) return FakeReply::json(R"({"voices":[],"seeded":[]})");
            return FakeReply::json(
                R"({"voices":[{"provider":"fish","voice_id":"0123456789abcdef0123456789abcdef","name":"Mine"}],"seeded":["fish"]})");
        }
        return FakeReply::text("no", 404);
    });
    const std::string base = account->url();
    sign_in(account->port(), "account-token");
    start("http://127.0.0.1:9", base);

    const auto answer = call("GET", "/api/speech");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json list = Json::parse(answer.body);
    EXPECT_TRUE(list["voices_error"].is_null()) << list["voices_error"];
    const Json& fish = list["providers"][1];
    // The account's single voice replaces the five starters, and the default moves to it because
    // the starter default is no longer listed.
    ASSERT_EQ(fish["voices"].size(), 1u);
    EXPECT_EQ(fish["voices"][0]["id"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(fish["voices"][0]["family"], "Library");
    EXPECT_EQ(fish["default_voice"], "0123456789abcdef0123456789abcdef");

    // Other areas of the server may ask the account service too: keep the voice calls.
    std::vector<RecordedRequest> requests;
    for (auto& request : account->requests())
        if (request.path.starts_with("/api/v1/speech-voices")) requests.push_back(std::move(request));
    // A read, a seeding and a second read, in that order, which is why the seeding is taken from
    // index 1.
    ASSERT_EQ(requests.size(), 3u);
    const Json seed = Json::parse(requests[1].body);
    EXPECT_EQ(seed["provider"], "fish");
    ASSERT_EQ(seed["voices"].size(), 5u);
    EXPECT_EQ(seed["voices"][0]["voice_id"], "575cf6bd62dc413d9fa3c50532e956a4");
    // Parsing loses the order of members, so the raw text is searched; position 1 is right after
    // the opening brace.
    EXPECT_EQ(requests[1].body.find("\"provider\""), 1u);  // members sorted: provider before voices
}

}  // namespace
}  // namespace quorvane::server::e2e
