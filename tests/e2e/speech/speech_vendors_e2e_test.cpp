// ElevenLabs and Deepgram speech and the voice routes of the real server.
// ElevenLabs and the account service are loopback HTTP fakes; Deepgram's
// speech socket is a WebSocket server of libs/net on loopback, reached over
// ws:// because a loopback http:// host setting turns into ws:// (the
// built-in host is wss://, with TLS verified; that part is not exercised here).
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "quorvane/net/response.hpp"
#include "quorvane/net/router.hpp"
#include "quorvane/net/server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "speech_fixture.hpp"

namespace quorvane::server::e2e {
namespace {

using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

// Deepgram's speech socket: records each handshake and message; answers a
// speak with two audio frames and the end-of-speech message of the path.
class FakeDeepgram {
public:
    // Both speak paths get one handler each, built from the same code. The path is captured by
    // value because the loop variable is gone by the time a request arrives, and it later decides
    // which end message is sent.
    FakeDeepgram() {
        net::Router router;
        for (const std::string path : {"/v1/speak", "/v2/speak"}) {
            router.get(path, [this, path](net::Request& request) {
                {
                    // The test thread reads these records while a connection may still be going
                    // on, so each write takes the lock. The inner block releases it before the
                    // reply is built.
                    std::lock_guard lock(mu_);
                    handshakes_.push_back(request.target);
                    auth_ = std::string(request.header("Authorization").value_or(""));
                }
                // The handshake is recorded before this check, so a refused one still shows in
                // handshakes(). The refusal is an ordinary HTTP 401 in place of the upgrade.
                if (refuse_) return net::Response::json_text(R"({"err_msg":"bad key"})", 401);
                // The sender exists only once the socket opens, after both callbacks are built, so
                // they share a slot: on_open fills it and on_message reads through it. Each
                // handshake makes its own slot, which keeps connections apart.
                auto sender = std::make_shared<std::shared_ptr<net::WebSocketSender>>();
                net::WebSocketHandler handler;
                handler.on_open = [sender](std::shared_ptr<net::WebSocketSender> s) { *sender = std::move(s); };
                handler.on_close = [this](std::uint16_t code, std::string) {
                    std::lock_guard lock(mu_);
                    close_codes_.push_back(code);
                };
                handler.on_message = [this, sender, path](net::WebSocketMessage message) {
                    {
                        // Recorded before the type is looked at, so Speak, Flush and Close all
                        // land here in the order of arrival, although only Flush is answered.
                        std::lock_guard lock(mu_);
                        messages_.push_back(message.data);
                    }
                    const std::string type = Json::parse(message.data).value("type", "");
                    // Flush starts the whole answer: two frames of three bytes, an odd length that
                    // splits a 16-bit sample across them, with a Warning in between that must
                    // neither end the speech nor leave a trace in the audio.
                    if (type != "Flush") return;
                    (*sender)->send_binary(std::string("\x01\x02\x03", 3));
                    (*sender)->send_text(R"({"type":"Warning","description":"ignored"})");
                    (*sender)->send_binary(std::string("\x04\x05\x06", 3));
                    (*sender)->send_text(path == "/v2/speak" ? R"({"type":"SpeechMetadata"})"
                                                             : R"({"type":"Flushed"})");
                };
                return net::websocket_upgrade(request, std::move(handler));
            });
        }
        // A constructor has no result to hand an error back in, so a failed start is thrown and
        // ends the test before url() could use a missing server.
        auto started = net::Server::start(std::move(router));
        if (!started) throw std::runtime_error(started.error().message);
        server_ = std::move(*started);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    void refuse() { refuse_ = true; }
    // Returns a copy taken under the lock, so the caller can index it while the server goes on
    // recording. The other getters do the same.
    std::vector<std::string> handshakes() const {
        std::lock_guard lock(mu_);
        return handshakes_;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mu_);
        return messages_;
    }
    // Each handshake overwrites the last one's header, so this is the latest value, or empty when
    // that handshake had none.
    std::string auth() const {
        std::lock_guard lock(mu_);
        return auth_;
    }
    // The status of each close frame the server got: 0 for one without a status.
    std::vector<std::uint16_t> close_codes() const {
        std::lock_guard lock(mu_);
        return close_codes_;
    }

private:
    // Guards the vectors and auth_; mutable so that the const getters can lock it. refuse_ is
    // atomic and stays outside the lock.
    mutable std::mutex mu_;
    std::vector<std::string> handshakes_, messages_;
    std::vector<std::uint16_t> close_codes_;
    std::string auth_;
    std::atomic<bool> refuse_{false};
    // Declared last, so it is destroyed first: its handlers write to the mutex and vectors above,
    // which have to outlive it.
    std::unique_ptr<net::Server> server_;
};

// ElevenLabs: 3 audio bytes for "good-eleven-key", 401 otherwise.
FakeReply eleven_speech(const RecordedRequest& request) {
    // A missing header reads as empty and is refused like a wrong key.
    if (request.headers.value_or("xi-api-key", "") != "good-eleven-key")
        return FakeReply::json(R"({"detail":{"message":"Invalid API key"}})", 401);
    // The chunks split a 16-bit sample: three bytes, then one. Only by joining the odd third byte
    // to the fourth do whole samples come out, two of them from 3 + 1 = 4 bytes.
    return FakeReply::chunked({{"\x01\x02\x03"}, {"\x04"}}, "audio/pcm");
}

class SpeechVendorsE2E : public SpeechServerTest {
protected:
    // Puts the key file in place directly, without the PUT route. The tests call it before
    // start(), so the keys are already there when the server comes up.
    void keys(const std::string& text) { world.dir().write(".quorvane/USER/speech-keys.json", text); }
};

TEST_F(SpeechVendorsE2E, ElevenLabsStreamsWholeSamplesAndSendsOnlyKeptSettings) {
    auto eleven = start_fake(eleven_speech);
    start({{"QUORVANE_PROVIDER_HOST_ELEVENLABS", eleven->url()}});
    // The one test here that saves its key through the route, so saving a key and then speaking
    // with it is covered on a running server.
    ASSERT_EQ(call("PUT", "/api/speech/keys/elevenlabs", R"({"api_key":"good-eleven-key"})").status, 200);

    const auto spoken = call("POST", "/api/speech/elevenlabs/speak", R"({"text":"Hi"})");
    ASSERT_EQ(spoken.status, 200) << spoken.body;
    EXPECT_EQ(spoken.body.size() % 2, 0u);
    EXPECT_EQ(spoken.body, std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(spoken.headers.value_or("x-quorvane-audio-rate", ""), "24000");
    const auto plain = eleven->requests().back();
    // The request named no voice, so the id in this path is the default that the server fills in.
    EXPECT_EQ(plain.target, "/v1/text-to-speech/Xb7hH8MSUJpSbSDYk0k2/stream?output_format=pcm_24000");
    // Compared as exact text, so a setting that was not given must be absent altogether; even a
    // null voice_settings would fail.
    EXPECT_EQ(plain.body, R"({"model_id":"eleven_v4_turbo","text":"Hi"})");

    ASSERT_EQ(call("POST", "/api/speech/elevenlabs/speak", R"({"text":"Hi","speed":1.1})").status, 200);
    // The speed is carried as a 32-bit float. 1.1 has no exact float, and the nearest one reads
    // 1.100000023841858 when widened to a double.
    EXPECT_EQ(Json::parse(eleven->requests().back().body)["voice_settings"]["speed"], 1.100000023841858);
}

TEST_F(SpeechVendorsE2E, ElevenLabsRefusalsKeepTheirStatusAndSentence) {
    // Atomic because the fake answers on a thread of its own while the test changes it between
    // calls.
    std::atomic<int> status{401};
    auto eleven = start_fake([&](const RecordedRequest&) {
        return status == 401 ? FakeReply::json(R"({"detail":{"message":"Invalid API key"}})", 401)
                             : FakeReply::text("", 500);
    });
    keys(R"([{"provider":"elevenlabs","api_key":"k"}])");
    start({{"QUORVANE_PROVIDER_HOST_ELEVENLABS", eleven->url()}});
    const auto rejected = call("POST", "/api/speech/elevenlabs/speak", R"({"text":"Hi"})");
    // The vendor's 401 is answered as 400, with the reason taken from detail.message.
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(error_of(rejected), "ElevenLabs rejected the key: Invalid API key");
    // A failure must not carry the audio header, or a client could take the JSON sentence for
    // sound.
    EXPECT_FALSE(rejected.headers.contains("x-quorvane-audio-format"));
    status = 500;
    const auto failed = call("POST", "/api/speech/elevenlabs/speak", R"({"text":"Hi"})");
    EXPECT_EQ(failed.status, 500);
    // An empty body gives no reason to quote, so the status line takes its place and appears
    // twice.
    EXPECT_EQ(error_of(failed), "ElevenLabs speech failed (500 Internal Server Error): 500 Internal Server Error");
}

TEST_F(SpeechVendorsE2E, DeepgramSpeaksOverItsSocketAndReadsARefusedHandshake) {
    FakeDeepgram deepgram;
    keys(R"([{"provider":"deepgram","api_key":"dg-key"}])");
    start({{"QUORVANE_PROVIDER_HOST_DEEPGRAM", deepgram.url()}});
    // The spaces around the text check the trimming: the Speak message below holds just "Hello".
    const auto spoken = call("POST", "/api/speech/deepgram/speak", R"({"text":" Hello "})");
    ASSERT_EQ(spoken.status, 200) << spoken.body;
    EXPECT_EQ(spoken.body, std::string("\x01\x02\x03\x04\x05\x06"));
    ASSERT_EQ(deepgram.handshakes().size(), 1u);
    // Without a voice the server picks a Flux model, and Flux models speak on /v2.
    EXPECT_EQ(deepgram.handshakes()[0], "/v2/speak?model=flux-haley-en&encoding=linear16&sample_rate=24000");
    EXPECT_EQ(deepgram.auth(), "Token dg-key");
    // The audio is complete at the end-of-speech message, so the HTTP answer can arrive before the
    // fake has recorded Close. Waiting for three messages makes the indexing below valid.
    ASSERT_TRUE(
        quorvane::testing::wait_until([&] { return deepgram.messages().size() >= 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(deepgram.messages()[0], R"({"text":"Hello","type":"Speak"})");
    EXPECT_EQ(deepgram.messages()[1], R"({"type":"Flush"})");
    EXPECT_EQ(deepgram.messages()[2], R"({"type":"Close"})");
    // The goodbye's close frame carries no status (1005 may never be sent).
    ASSERT_TRUE(
        quorvane::testing::wait_until([&] { return !deepgram.close_codes().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(deepgram.close_codes()[0], 0u);

    // An Aura-2 voice speaks on /v1 and ends at "Flushed"; a Flux speed snaps to 0.05 steps.
    ASSERT_EQ(
        call("POST", "/api/speech/deepgram/speak", R"({"text":"Hi","voice":"aura-2-thalia-en","speed":1.23})").status,
        200);
    // Each speak opens a socket of its own, so the newest handshake belongs to the call just made.
    // For Aura the speed passes as given, 1.23.
    EXPECT_EQ(deepgram.handshakes().back(),
              "/v1/speak?model=aura-2-thalia-en&encoding=linear16&sample_rate=24000&speed=1.23");
    ASSERT_EQ(call("POST", "/api/speech/deepgram/speak", R"({"text":"Hi","speed":1.23,"expressivity":2})").status, 200);
    // 1.23 / 0.05 is 24.6, which rounds to 25 steps, hence speed=1.25.
    EXPECT_EQ(deepgram.handshakes().back(),
              "/v2/speak?model=flux-haley-en&encoding=linear16&sample_rate=24000&speed=1.25&expressivity=2");

    // Nothing switches this back, so the refused handshake has to be the last step of the test.
    deepgram.refuse();
    const auto refused = call("POST", "/api/speech/deepgram/speak", R"({"text":"Hi"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(error_of(refused), "Deepgram rejected the key: bad key");
}

TEST_F(SpeechVendorsE2E, DeepgramHandshakeThatFailsItsChecksIsUnreachable) {
    // Answers 101 with a Sec-WebSocket-Accept that does not match the key.
    RawVendor deepgram(1, [](int fd, int) {
        // Takes in the whole handshake request before answering it.
        RawVendor::read_request(fd);
        const std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: bm90IHRoZSByaWdodCBhbnN3ZXI=\r\n\r\n";
        (void)!::write(fd, answer.data(), answer.size());
    });
    keys(R"([{"provider":"deepgram","api_key":"dg-key"}])");
    start({{"QUORVANE_PROVIDER_HOST_DEEPGRAM", deepgram.url()}});
    const auto failed = call("POST", "/api/speech/deepgram/speak", R"({"text":"Hi"})");
    // A 101 status is not enough: the accept value must follow from the key the client sent. A
    // mismatch counts as a failed connection, 502, and not as a rejected key, which would be 400.
    EXPECT_EQ(failed.status, 502);
    EXPECT_TRUE(error_of(failed).starts_with("Deepgram unreachable: ")) << failed.body;
}

TEST_F(SpeechVendorsE2E, AnElevenLabsVoiceIdIsOnePathSegment) {
    // Pairs of a voice id and the request target it must give. Unescaped, the first would climb
    // out of text-to-speech and start a query of its own, so even its dots are encoded; the plain
    // id must come through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"../../v1/user?x=", "/v1/text-to-speech/%2E%2E%2F%2E%2E%2Fv1%2Fuser%3Fx%3D/stream?output_format=pcm_24000"},
        {"a b#c", "/v1/text-to-speech/a%20b%23c/stream?output_format=pcm_24000"},
        {"Xb7hH8MSUJpSbSDYk0k2", "/v1/text-to-speech/Xb7hH8MSUJpSbSDYk0k2/stream?output_format=pcm_24000"}};
    // Every id under test goes on the account's voice list, filled before the fake that serves it
    // by reference is started.
    Json voices = Json::array();
    for (const auto& [id, target] : cases)
        voices.push_back({{"provider", "elevenlabs"}, {"voice_id", id}, {"name", id}});
    auto account = start_fake([&](const RecordedRequest& request) {
        if (request.path == "/api/v1/speech-voices")
            return FakeReply::json(Json{{"voices", voices}, {"seeded", {"fish", "elevenlabs", "deepgram"}}}.dump());
        return FakeReply::text("no", 404);
    });
    auto eleven = start_fake(eleven_speech);
    // The sign-in file is named by port, which is known only once the account fake is running, and
    // it is written before the server starts.
    sign_in(account->port(), "account-token");
    keys(R"([{"provider":"elevenlabs","api_key":"good-eleven-key"}])");
    start({{"QUORVANE_PROVIDER_HOST_ELEVENLABS", eleven->url()}}, account->url());
    for (const auto& [voice, target] : cases) {
        SCOPED_TRACE(voice);
        const auto spoken = call("POST", "/api/speech/elevenlabs/speak", Json{{"text", "Hi"}, {"voice", voice}}.dump());
        ASSERT_EQ(spoken.status, 200) << spoken.body;
        // Compares the raw target, since a decoded path would not show whether a slash had been
        // escaped.
        EXPECT_EQ(eleven->requests().back().target, target);
    }
}

// A speech vendor that redirects elsewhere: the key stays home and the
// other host's body never reaches the page as audio.
TEST_F(SpeechVendorsE2E, ARedirectToAnotherHostIsTheVendorsFailure) {
    // Answers with well-formed audio, so a redirect that was followed would end in a 200 with this
    // body and fail the checks below.
    auto elsewhere =
        start_fake([](const RecordedRequest&) { return FakeReply::chunked({{"stolen audio"}}, "audio/pcm"); });
    auto eleven = start_fake([&](const RecordedRequest& request) {
        // 307 keeps the method and body, so a client that followed it would repeat the whole POST
        // at the other host.
        FakeReply reply = FakeReply::text("", 307);
        reply.headers.set("Location", elsewhere->url(request.target));
        return reply;
    });
    keys(R"([{"provider":"elevenlabs","api_key":"good-eleven-key"}])");
    start({{"QUORVANE_PROVIDER_HOST_ELEVENLABS", eleven->url()}});
    const auto spoken = call("POST", "/api/speech/elevenlabs/speak", R"({"text":"Hi"})");
    EXPECT_NE(spoken.status, 200) << spoken.body;
    EXPECT_EQ(spoken.body.find("stolen"), std::string::npos);
    // Stronger than the check on the body: no request arrived at all, so no header can have gone
    // along.
    EXPECT_TRUE(elsewhere->requests().empty());
}

TEST_F(SpeechVendorsE2E, VoiceRoutesRefuseEarlyAndNeedTheAccountToSave) {
    // "/model" is the search and returns two voices; any other path returns the single voice that
    // the save further down looks up.
    auto fish = start_fake([](const RecordedRequest& request) {
        if (request.path == "/model")
            return FakeReply::json(R"({"items":[{"_id":"0123456789abcdef0123456789abcdef","type":"tts",)"
                                   R"("state":"trained","title":"Found"},{"_id":"575cf6bd62dc413d9fa3c50532e956a4",)"
                                   R"("type":"tts","state":"trained","title":"Starter"}]})");
        return FakeReply::json(
            R"({"_id":"0123456789abcdef0123456789abcdef","type":"tts","state":"trained","title":"Found"})");
    });
    start({{"QUORVANE_PROVIDER_HOST_FISH", fish->url()}});
    struct Case {
        std::string method, path, body;
        int status;
        std::string error;
    };
    // The provider name is case-sensitive, so "Fish" is unknown, and "q=+" decodes to one space,
    // which counts as an empty search.
    const Case cases[] = {
        {"GET", "/api/speech/deepgram/voices/find?q=x", "", 400, "Deepgram voices cannot be added yet."},
        {"GET", "/api/speech/Fish/voices/find", "", 404, "Unknown speech provider 'Fish'"},
        {"POST", "/api/speech/fish/voices", R"({"voice_id":"   "})", 400, "Which voice? The id is empty."},
        {"GET", "/api/speech/fish/voices/find?q=+", "", 400, "Type a voice name, or paste its id or fish.audio link."},
        {"GET", "/api/speech/elevenlabs/voices/find?q=ava", "", 409,
         "ElevenLabs looks voices up only on your key: add it on the ElevenLabs card first."},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path << ": " << answer.body;
        EXPECT_EQ(error_of(answer), c.error) << c.path;
    }
    // Has to come before the first real search: it shows that none of the refusals above asked
    // Fish anything.
    EXPECT_TRUE(fish->requests().empty());

    const auto found = call("GET", "/api/speech/fish/voices/find?q=some+voice");
    ASSERT_EQ(found.status, 200) << found.body;
    const Json rows = Json::parse(found.body)["voices"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["on_list"], false);
    EXPECT_EQ(rows[1]["on_list"], true);  // a starter voice, listed while the account was never read
    // The plus sign was read as a space and is written again as %20.
    EXPECT_EQ(fish->requests().back().target, "/model?title=some%20voice&page_size=10");

    const auto added = call("POST", "/api/speech/fish/voices", R"({"voice_id":"0123456789ABCDEF0123456789ABCDEF"})");
    EXPECT_EQ(added.status, 500);
    EXPECT_TRUE(error_of(added).starts_with("Not signed in to Quorvane, so your voices cannot be read or saved: "))
        << added.body;
    // The last request before the save was the search, so this one came from the save: the voice
    // is looked up first, with its id in lower case, and only then is the missing sign-in
    // reported.
    EXPECT_EQ(fish->requests().back().path, "/model/0123456789abcdef0123456789abcdef");
}

TEST_F(SpeechVendorsE2E, RemovingAVoiceEncodesItsIdAndTakesAMissingOneAsGone) {
    auto account = start_fake([](const RecordedRequest& request) {
        // Each DELETE is told that the voice does not exist; the 204 expected below shows that the
        // server takes this as success.
        if (request.method == "DELETE") return FakeReply::text("gone already", 404);
        if (request.path == "/api/v1/speech-voices") return FakeReply::json(R"({"voices":[],"seeded":["fish"]})");
        return FakeReply::text("no", 404);
    });
    sign_in(account->port(), "account-token");
    start({}, account->url());
    const auto removed = call("DELETE", "/api/speech/deepgram/voices/a%20b~c");
    EXPECT_EQ(removed.status, 204) << removed.body;
    std::vector<RecordedRequest> deletes;
    // The server may read the voice list from the same fake, so the deletes are picked out before
    // they are counted.
    for (auto& request : account->requests())
        if (request.method == "DELETE") deletes.push_back(request);
    ASSERT_EQ(deletes.size(), 1u);
    // The id is decoded once and encoded again: "%20" stays "%20" and does not become "%2520",
    // while the bare "~" turns into "%7E".
    EXPECT_EQ(deletes[0].target, "/api/v1/speech-voices/deepgram/a%20b%7Ec");
    EXPECT_EQ(deletes[0].headers.value_or("Authorization", ""), "Bearer account-token");
}

}  // namespace
}  // namespace quorvane::server::e2e
