// The hearing routes of the real server against loopback fakes that record
// what each transcription vendor receives (QUORVANE_PROVIDER_HOST_<KIND>).
// The clip is a synthetic sine tone: what matters here is the bytes, not
// what they say.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "../speech/speech_fixture.hpp"
#include "fake_vendors.hpp"

namespace quorvane::server::e2e {
namespace {

using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

// `bytes` (even) of a 440 Hz tone, 16-bit little-endian mono at 16 kHz.
std::string tone(std::size_t bytes) {
    std::string pcm;
    // Two bytes make a sample, so an odd `bytes` would lose its last one. 32000 bytes are 16000
    // samples, one second at 16 kHz; the expected `seconds` below rest on this.
    for (std::size_t i = 0; i < bytes / 2; ++i) {
        // The peak of 8000 stays far inside the 16-bit range of 32767, so the cast can't overflow.
        const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * i / 16000.0));
        // Low byte first: a sample of -2 is 0xFFFE and goes out as FE, then FF.
        pcm.push_back(static_cast<char>(sample & 0xFF));
        pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
    }
    return pcm;
}

// Reads four bytes as a little-endian number, from the highest down: 24 7D 00 00 gives 0x7D24,
// which is 32036. The caller must make sure that at + 3 is inside the string.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all
    // the higher bits.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The names of a multipart body's parts, in order.
std::vector<std::string> part_names(const std::string& body) {
    std::vector<std::string> names;
    // The 6 used below is the length of `name="`. The search looks at plain text only, so it works
    // on a body alone as well as on a whole raw request, as the OpenRouter test uses it.
    for (auto at = body.find("name=\""); at != std::string::npos; at = body.find("name=\"", at + 1)) {
        // `filename="` contains `name="` too, and is known by the "file" just before it. The test
        // for at >= 4 comes first so that at - 4 can't wrap below zero.
        if (at >= 4 && body.compare(at - 4, 4, "file") == 0) continue;  // filename="..."
        const auto end = body.find('"', at + 6);
        names.push_back(body.substr(at + 6, end - at - 6));
    }
    return names;
}

// Tests write their key files into `world` first, then call start() with the fake hosts, then
// post(). Nothing runs before start(), so `server` is null until then.
class HearingE2E : public ::testing::Test {
protected:
    // A host given here replaces a variable of the same name from the world's environment.
    void start(std::map<std::string, std::string> hosts) {
        auto vars = world.env();
        for (auto& [name, value] : hosts) vars[name] = value;
        // The new server is built before the assignment lets go of an old one. Tests that start
        // several in a loop therefore call server.reset() first, so that two never run side by
        // side on one home.
        server = std::make_unique<Server>(world.home(), vars);
    }
    // The clip is the raw request body, with no container around it. Without the rate and channel
    // headers it is taken as 16 kHz mono, as the expected seconds in the tests below show.
    net::ClientResponse post(const std::string& path, std::string pcm,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
        return server->send({.method = "POST", .path = path, .headers = std::move(headers), .body = std::move(pcm)});
    }
    // Gives "" when the answer has no "error" field. A body that isn't a JSON object makes this
    // throw, which fails the test.
    static std::string error_of(const net::ClientResponse& answer) {
        return Json::parse(answer.body).value("error", "");
    }

    // Declared before `server`, so it is destroyed after it and the home outlasts the process
    // using it.
    World world;
    std::unique_ptr<Server> server;
};

// Keys come from two files: OpenRouter's from providers.json and Fish's from speech-keys.json. The
// rows must be right for both sources.
TEST_F(HearingE2E, ListsFiveVendorsWithTheirKeyState) {
    world.dir().write(".quorvane/USER/providers.json",
                      R"([{"kind":"openrouter","api_key":"sk-or-1234567890","base_url":"","connected_at":1}])");
    world.dir().write(".quorvane/USER/speech-keys.json", R"([{"provider":"fish","api_key":"   "}])");
    start({});
    const auto answer = server->send({.path = "/api/hearing"});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json rows = Json::parse(answer.body)["providers"];
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row["id"]);
    // The order is part of the check, and the indexes below depend on it: 0 is deepgram, 1 fish, 3
    // openrouter and 4 venice.
    EXPECT_EQ(ids, (std::vector<std::string>{"deepgram", "fish", "elevenlabs", "openrouter", "venice"}));
    EXPECT_EQ(rows[3]["configured"], true);
    // The hint keeps the first five and the last four characters, so sk-or-1234567890 shows as
    // sk-or…7890.
    EXPECT_EQ(rows[3]["key_hint"], "sk-or…7890");
    EXPECT_EQ(rows[3]["key_page"], "Models → Providers");
    EXPECT_EQ(rows[1]["configured"], false);  // a key of only spaces is no key
    EXPECT_FALSE(rows[1].contains("key_hint"));
    // Agrees with the test further down, where a language given for Venice is left out of what is
    // sent.
    EXPECT_EQ(rows[4]["takes_language"], false);
    EXPECT_EQ(rows[0]["models"][0], (Json{{"id", "nova-3"},
                                          {"name", "Nova-3"},
                                          {"note",
                                           "The newest general model: English and ten more languages, "
                                           "punctuated and formatted on its own."}}));
}

TEST_F(HearingE2E, DeepgramGetsAWavFileAndItsTranscriptComesBackTrimmed) {
    auto deepgram = start_fake([](const RecordedRequest&) {
        return FakeReply::json(R"({"results":{"channels":[{"alternatives":[{"transcript":"  hello world  "}]}]}})");
    });
    world.dir().write(".quorvane/USER/speech-keys.json", R"([{"provider":"deepgram","api_key":"dg-key"}])");
    start({{"QUORVANE_PROVIDER_HOST_DEEPGRAM", deepgram->url()}});
    // One second of sound, hence the `seconds` of 1 below; the fake's answer holds no duration.
    // JSON numbers compare by value here, so 1 also matches 1.0.
    const std::string pcm = tone(32000);
    const auto answer = post("/api/hearing/deepgram/transcribe?language=en", pcm,
                             {{"x-quorvane-audio-rate", "16000"}, {"x-quorvane-audio-channels", "1"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(Json::parse(answer.body),
              (Json{{"text", "hello world"}, {"seconds", 1}, {"provider", "deepgram"}, {"model", "nova-3"}}));
    const auto sent = deepgram->requests().at(0);
    // The whole target is compared, so a change in the order of the query parameters fails here
    // too.
    EXPECT_EQ(sent.target, "/v1/listen?model=nova-3&smart_format=true&language=en");
    EXPECT_EQ(sent.headers.value_or("Content-Type", ""), "audio/wav");
    EXPECT_EQ(sent.headers.value_or("Authorization", ""), "Token dg-key");
    // A WAV header of 44 bytes and then the clip. Offset 4 holds the file size less 8, so 32044 -
    // 8 = 32036; offset 28 holds the bytes per second, 16000 frames of one 2-byte sample, so
    // 32000. The size check is fatal because the reads below need those bytes.
    ASSERT_EQ(sent.body.size(), 32044u);
    EXPECT_EQ(u32_at(sent.body, 4), 32036u);
    EXPECT_EQ(u32_at(sent.body, 28), 32000u);
    EXPECT_EQ(sent.body.substr(44), pcm);
}

// A vendor that redirects elsewhere gets its answer counted as a failure,
// and the other host hears nothing with a key.
TEST_F(HearingE2E, ARedirectToAnotherHostCarriesNoKeyThere) {
    // This host would answer with a readable transcript. If the redirect were followed, "stolen"
    // would come back with status 200 and more than one check below would fail.
    auto elsewhere = start_fake([](const RecordedRequest&) { return FakeReply::json(R"({"text":"stolen"})"); });
    // Three kinds of redirect, since clients treat them differently: 307 and 308 keep the method
    // and the body, so following one would send the clip along as well.
    for (const auto& [kind, status] :
         {std::pair{"deepgram", 302}, std::pair{"elevenlabs", 307}, std::pair{"fish", 308}}) {
        SCOPED_TRACE(kind);
        auto vendor = start_fake([&](const RecordedRequest& request) {
            FakeReply reply = FakeReply::text("", status);
            reply.headers.set("Location", elsewhere->url(request.target));
            return reply;
        });
        world.dir().write(".quorvane/USER/speech-keys.json",
                          std::string(R"([{"provider":")") + kind + R"(","api_key":"secret-hearing-key"}])");
        start({{provider_host_setting(kind), vendor->url()}});
        const auto answer = post(std::string("/api/hearing/") + kind + "/transcribe", tone(32000));
        EXPECT_NE(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body.find("stolen"), std::string::npos);
        // Shows that the request did go out; otherwise the empty list of `elsewhere` would prove
        // nothing.
        EXPECT_FALSE(vendor->requests().empty());
        // `vendor` lives for one turn of the loop but `server` belongs to the fixture, so the
        // server is stopped before its vendor goes.
        server.reset();
    }
    EXPECT_TRUE(elsewhere->requests().empty());
}

TEST_F(HearingE2E, BadClipsAndMissingKeysNeverReachTheVendor) {
    auto vendor = start_fake([](const RecordedRequest&) { return FakeReply::json(R"({"text":"x"})"); });
    world.dir().write(".quorvane/USER/speech-keys.json", R"([{"provider":"deepgram","api_key":"dg-key"}])");
    // Fish has a host but no key, which its 409 row needs. Both hosts lead to the same fake, so
    // one look at its requests covers both vendors.
    start({{"QUORVANE_PROVIDER_HOST_DEEPGRAM", vendor->url()}, {"QUORVANE_PROVIDER_HOST_FISH", vendor->url()}});
    struct Case {
        std::string path;
        std::string pcm;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string error;
    };
    // Some rows also fix the order of the checks. Venice has no key here, yet "xx1" gives 400 and
    // not 409, so the language is checked before the key, even for a vendor that takes no
    // language. In the first row the extra "x" makes 32001 bytes, half a sample too many. The last
    // row shows that the provider's id is matched with its case.
    const Case cases[] = {
        {"/api/hearing/deepgram/transcribe",
         tone(32000) + "x",
         {},
         400,
         "The clip ends mid-sample: it is not whole 16-bit frames."},
        {"/api/hearing/deepgram/transcribe", "", {}, 400, "Nothing was heard: the clip is shorter than a word."},
        {"/api/hearing/deepgram/transcribe?language=english",
         tone(32000),
         {},
         400,
         "'english' is not a language tag: use two letters, like en or he."},
        {"/api/hearing/deepgram/transcribe",
         tone(32000),
         {{"x-quorvane-audio-rate", "16k"}},
         400,
         "x-quorvane-audio-rate: '16k' is not a number."},
        {"/api/hearing/deepgram/transcribe",
         tone(32000),
         {{"x-quorvane-audio-channels", "-1"}},
         400,
         "x-quorvane-audio-channels: '-1' is not a number."},
        {"/api/hearing/deepgram/transcribe?model=nova-9",
         tone(32000),
         {},
         400,
         "Deepgram has no transcription model 'nova-9'."},
        {"/api/hearing/fish/transcribe",
         tone(32000),
         {},
         409,
         "No Fish Audio key yet. Add one on Models → Providers → Speech providers."},
        {"/api/hearing/venice/transcribe?language=xx1",
         tone(32000),
         {},
         400,
         "'xx1' is not a language tag: use two letters, like en or he."},
        {"/api/hearing/Deepgram/transcribe", tone(32000), {}, 404, "Unknown hearing provider 'Deepgram'"},
    };
    for (const auto& c : cases) {
        const auto answer = post(c.path, c.pcm, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.path << ": " << answer.body;
        EXPECT_EQ(error_of(answer), c.error) << c.path;
    }
    EXPECT_TRUE(vendor->requests().empty());
}

// How the first transcription request's connection ends.
enum class Drop {
    Closed,          // closed without an answer
    Reset,           // reset (RST) without an answer
    ResetMidAnswer,  // reset after the first bytes of an answer
};

// Ends the connection with a reset instead of an orderly close.
void reset_connection(int fd) {
    // Linger switched on with a time of zero: closing the socket then drops what is unsent and
    // sends RST. This call closes nothing itself; the reset goes out when the descriptor is
    // closed.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// A vendor whose first transcription request is dropped as `drop` says;
// the second one is answered with `reply`. Records those requests. Other
// requests to the same host (the image catalog that a start-up with an
// OpenRouter key fetches in the background) are answered 404 and not counted.
class DroppingVendor {
public:
    // The handler holds `this`, so the object has to stay where it was built while raw_ is alive.
    explicit DroppingVendor(std::string reply, Drop drop = Drop::Closed)
        : raw_(3, [this, reply = std::move(reply), drop](int fd, int) {
              auto request = RawVendor::read_request(fd);
              // Tested before anything is counted: a background GET that came first would
              // otherwise use up the one drop, and the transcription would be answered at once.
              if (!request.starts_with("POST ")) {
                  RawVendor::write_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                  return;
              }
              requests_.push_back(std::move(request));
              // The request is already stored, so a size of 1 means this is the first one. From
              // the second on, each gets the full reply.
              if (requests_.size() == 1) {
                  // Stops in the middle of a header name: the client has seen bytes of an answer
                  // but can't read a complete one.
                  if (drop == Drop::ResetMidAnswer) RawVendor::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Le");
                  // For Drop::Closed the option stays unset, and the connection ends in the
                  // ordinary way.
                  if (drop != Drop::Closed) reset_connection(fd);
                  return;
              }
              RawVendor::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                           std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
          }) {}
    std::string url() const { return raw_.url(); }
    // Read after the answer: the vendor's thread wrote them before it.
    std::vector<std::string> requests() const { return requests_; }

private:
    // Declared before raw_ because the handler writes to it: it exists before the vendor starts
    // and is destroyed after the vendor has gone.
    std::vector<std::string> requests_;
    RawVendor raw_;
};

TEST_F(HearingE2E, OpenRouterGetsTheOpenAiFormAndARequestCutOffIsSentOnceMore) {
    // Each field of this reply tests something. " hi " comes back trimmed, the language of only
    // spaces is left out of the answer, and the 3 seconds of usage win over the clip's own length
    // of one second.
    DroppingVendor openrouter(R"({"text":" hi ","language":"  ","usage":{"seconds":3}})");
    world.dir().write(".quorvane/USER/providers.json",
                      R"([{"kind":"openrouter","api_key":"sk-or-key","base_url":"","connected_at":1}])");
    start({{"QUORVANE_PROVIDER_HOST_OPENROUTER", openrouter.url()}});
    const auto answer = post("/api/hearing/openrouter/transcribe?language=he", tone(32000));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(
        Json::parse(answer.body),
        (Json{{"text", "hi"}, {"seconds", 3}, {"provider", "openrouter"}, {"model", "openai/whisper-large-v3-turbo"}}));
    const auto requests = openrouter.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request must begin with all that was read of the first, so the resend repeats the
    // same bytes, the multipart boundary included.
    EXPECT_EQ(requests[0], requests[1].substr(0, requests[0].size()));
    const std::string& sent = requests[1];
    EXPECT_TRUE(sent.starts_with("POST /api/v1/audio/transcriptions HTTP/1.1\r\n"));
    EXPECT_NE(sent.find("Authorization: Bearer sk-or-key\r\n"), std::string::npos);
    // The whole raw request is searched here, not just its body; the exact list also shows that
    // `language` is sent to this vendor.
    EXPECT_EQ(part_names(sent), (std::vector<std::string>{"file", "model", "response_format", "language"}));
    // The empty line ends the part's headers, so the model stands as a plain value between it and
    // the next line break.
    EXPECT_NE(sent.find("\r\n\r\nopenai/whisper-large-v3-turbo\r\n"), std::string::npos);
}

TEST_F(HearingE2E, AResetBeforeAnyAnswerIsSentOnceMoreAndOneAfterIsNot) {
    world.dir().write(".quorvane/USER/providers.json",
                      R"([{"kind":"openrouter","api_key":"sk-or-key","base_url":"","connected_at":1}])");
    // `asked` is the number of transcription requests expected. With no byte of an answer the
    // request is sent again, giving 2; once an answer has begun it is not, giving 1 and a 502.
    for (const auto& [drop, asked] : {std::pair{Drop::Reset, 2u}, std::pair{Drop::ResetMidAnswer, 1u}}) {
        SCOPED_TRACE(asked);
        DroppingVendor openrouter(R"({"text":"second","usage":{"seconds":1}})", drop);
        start({{"QUORVANE_PROVIDER_HOST_OPENROUTER", openrouter.url()}});
        const auto answer = post("/api/hearing/openrouter/transcribe", tone(32000));
        EXPECT_EQ(openrouter.requests().size(), asked);
        if (asked == 2u) {
            ASSERT_EQ(answer.status, 200) << answer.body;
            // The first request gets no reply text, so "second" can only come from the repeated
            // one.
            EXPECT_EQ(Json::parse(answer.body)["text"], "second");
        } else {
            EXPECT_EQ(answer.status, 502) << answer.body;
        }
        // Stops the server while this turn's vendor is still there; the next turn starts another
        // on the same home.
        server.reset();
    }
}

TEST_F(HearingE2E, VeniceNeverGetsALanguageAndFishReadsItsAnswer) {
    // One fake plays both vendors and tells them apart by path: /v1/asr gets Fish's answer,
    // anything else gets the one for Venice.
    auto vendor = start_fake([](const RecordedRequest& request) {
        if (request.path == "/v1/asr") return FakeReply::json(R"({"text":"hola","duration":2.5,"language_code":"es"})");
        return FakeReply::json(R"({"text":"ciao"})");
    });
    world.dir().write(".quorvane/USER/providers.json",
                      R"([{"kind":"venice","api_key":"v-key","base_url":"","connected_at":1}])");
    world.dir().write(".quorvane/USER/speech-keys.json", R"([{"provider":"fish","api_key":"f-key"}])");
    start({{"QUORVANE_PROVIDER_HOST_VENICE", vendor->url()}, {"QUORVANE_PROVIDER_HOST_FISH", vendor->url()}});

    // The language is a valid tag, so it isn't refused; it is dropped, and the part list below has
    // no `language`.
    const auto venice = post("/api/hearing/venice/transcribe?language=it", tone(16000));
    ASSERT_EQ(venice.status, 200) << venice.body;
    // Venice's reply has no duration, so the length comes from the clip: 16000 bytes at 32000
    // bytes a second is 0.5.
    EXPECT_EQ(Json::parse(venice.body)["seconds"], 0.5);
    // back() is the newest request, so this has to be read before the Fish call adds its own.
    EXPECT_EQ(part_names(vendor->requests().back().body),
              (std::vector<std::string>{"file", "model", "response_format"}));

    const auto fish = post("/api/hearing/fish/transcribe?language=es", tone(32000));
    ASSERT_EQ(fish.status, 200) << fish.body;
    // Fish reports its own duration, and its 2.5 replaces the clip's one second; its
    // `language_code` comes back as `language`.
    EXPECT_EQ(Json::parse(fish.body), (Json{{"text", "hola"},
                                            {"language", "es"},
                                            {"seconds", 2.5},
                                            {"provider", "fish"},
                                            {"model", "transcribe-1-pro"}}));
    const auto sent = vendor->requests().back();
    // Fish takes the model as a header, which is why the part list below has no `model`.
    EXPECT_EQ(sent.headers.value_or("model", ""), "transcribe-1-pro");
    EXPECT_EQ(part_names(sent.body), (std::vector<std::string>{"audio", "ignore_timestamps", "language"}));
}

// Every vendor words an answer it cannot read the same way, with its own
// name, and a refusal as its own reader reads it.
TEST_F(HearingE2E, EachVendorNamesItselfInAnAnswerItCannotRead) {
    // The fake reads both variables by reference at each request. They are changed between posts,
    // so one server and one fake serve all the cases.
    std::string reply = R"({"text":5,"results":7})";
    int status = 200;
    auto vendor = start_fake([&](const RecordedRequest&) { return FakeReply::text(reply, status); });
    world.dir().write(".quorvane/USER/providers.json",
                      R"([{"kind":"openrouter","api_key":"or-key","base_url":"","connected_at":1},)"
                      R"({"kind":"venice","api_key":"v-key","base_url":"","connected_at":1}])");
    world.dir().write(".quorvane/USER/speech-keys.json",
                      R"([{"provider":"fish","api_key":"f-key"},{"provider":"deepgram","api_key":"d-key"},)"
                      R"({"provider":"elevenlabs","api_key":"e-key"}])");
    start({{"QUORVANE_PROVIDER_HOST_OPENROUTER", vendor->url()},
           {"QUORVANE_PROVIDER_HOST_VENICE", vendor->url()},
           {"QUORVANE_PROVIDER_HOST_FISH", vendor->url()},
           {"QUORVANE_PROVIDER_HOST_DEEPGRAM", vendor->url()},
           {"QUORVANE_PROVIDER_HOST_ELEVENLABS", vendor->url()}});
    const std::pair<const char*, const char*> vendors[] = {{"deepgram", "Deepgram"},
                                                           {"elevenlabs", "ElevenLabs"},
                                                           {"fish", "Fish Audio"},
                                                           {"openrouter", "OpenRouter"},
                                                           {"venice", "Venice"}};
    for (const auto& [id, name] : vendors) {
        SCOPED_TRACE(id);
        // The first shape is an object whose fields have the wrong type: `text` is a number for
        // the vendors read by it, and `results` is a number for Deepgram. The second is valid JSON
        // but not an object at all.
        for (const std::string& shape : {std::string(R"({"text":5,"results":7})"), std::string("[1,2]")}) {
            reply = shape;
            status = 200;
            const auto answer = post(std::string("/api/hearing/") + id + "/transcribe", tone(32000));
            EXPECT_EQ(answer.status, 500) << answer.body;
            EXPECT_TRUE(error_of(answer).starts_with(std::string(name) + ": unexpected shape: ")) << answer.body;
        }
        // The same message stands in three places, so that each vendor's reader finds it wherever
        // it looks.
        reply = R"({"message":"quota used up","detail":"quota used up","error":{"message":"quota used up"}})";
        status = 402;
        const auto refused = post(std::string("/api/hearing/") + id + "/transcribe", tone(32000));
        // The status itself is left open; what counts is that the refusal isn't passed off as a
        // success and names both the vendor and the reason.
        EXPECT_NE(refused.status, 200) << refused.body;
        EXPECT_NE(error_of(refused).find(name), std::string::npos) << refused.body;
        EXPECT_NE(error_of(refused).find("quota used up"), std::string::npos) << refused.body;
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
