// The hearing checks and wire pieces without a network.
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "quorvane/server/hearing/client.hpp"
#include "quorvane/server/hearing/vendors.hpp"
#include "quorvane/testing/fake_http_server.hpp"

namespace quorvane::server {
namespace {

// Reads a little-endian number from its highest byte down. The cast keeps a byte of 0x80 or more
// from being sign-extended into the upper bits. Bytes 00 7D 00 00 give 0, 0, 0x7D and then 0x7D00,
// which is 32000.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(HearingChecks, ClipsInTheOrderOfTheirChecks) {
    struct Case {
        std::size_t bytes;
        std::uint32_t rate;
        std::uint16_t channels;
        std::string error;  // empty: accepted
    };
    // The 3-channel row also breaks the frame rule, since 32000 is not a multiple of 6 bytes, so
    // it pins the channel check before the frame check. 32002 bytes are whole 16-bit samples but
    // not whole stereo frames of 4 bytes. The last row is 5772800 bytes, or 180.4 s: the limit is
    // held against the exact length, while the sentence shows whole seconds and so says 180.
    const Case cases[] = {
        {32000, 7999, 1, "A sample rate of 7999 Hz is not one a transcription door takes (8000 to 48000)."},
        {32000, 16000, 3, "3 channels; the clip must be mono or stereo."},
        {32001, 16000, 1, "The clip ends mid-sample: it is not whole 16-bit frames."},
        {32002, 16000, 2, "The clip ends mid-sample: it is not whole 16-bit frames."},
        {0, 16000, 1, "Nothing was heard: the clip is shorter than a word."},
        {9600, 16000, 1, ""},             // exactly 0.3 s
        {16000 * 2 * 180, 16000, 1, ""},  // exactly 180 s
        {16000 * 2 * 200, 16000, 1, "200 seconds; the most one clip takes is 180. Say it in parts."},
        {static_cast<std::size_t>(16000 * 2 * 180.4), 16000, 1,
         "180 seconds; the most one clip takes is 180. Say it in parts."},
    };
    for (const auto& c : cases) {
        // Silence will do, because the checks look at length and format and not at loudness.
        const std::string pcm(c.bytes, '\0');
        auto clip = check_clip(pcm, c.rate, c.channels);
        if (c.error.empty()) {
            EXPECT_TRUE(clip.has_value()) << c.bytes << ": " << (clip ? "" : clip.error().message);
        } else {
            // Stops here on an accepted clip, since the lines below read its error.
            ASSERT_FALSE(clip.has_value()) << c.bytes;
            EXPECT_EQ(clip.error().message, c.error);
            EXPECT_EQ(clip.error().kind, Error::Kind::Refused);
        }
    }
}

TEST(HearingChecks, ModelsAndLanguages) {
    const HearingVendor& eleven = *hearing_vendor_by_id("elevenlabs");
    // No model and a blank model both give the default. A name is trimmed before the lookup but
    // its case must match, so " scribe_v1 " is found and "Scribe_v1" is not.
    EXPECT_EQ(pick_hearing_model(eleven, std::nullopt)->id, "scribe_v2");
    EXPECT_EQ(pick_hearing_model(eleven, std::string("   "))->id, "scribe_v2");
    EXPECT_EQ(pick_hearing_model(eleven, std::string(" scribe_v1 "))->id, "scribe_v1");
    EXPECT_EQ(pick_hearing_model(eleven, std::string("Scribe_v1")).error().message,
              "ElevenLabs has no transcription model 'Scribe_v1'.");

    // What follows "-" or "_" is cut off and the rest put in lower case: "pt_BR" becomes "pt". A
    // three-letter code is kept, and a blank tag means no language rather than an error.
    const std::pair<const char*, std::optional<std::string>> accepted[] = {
        {"en-US", "en"}, {"HE", "he"}, {"eng", "eng"}, {"pt_BR", "pt"}, {"   ", std::nullopt}};
    for (const auto& [tag, code] : accepted) EXPECT_EQ(*check_language_tag(std::string(tag)), code) << tag;
    // One letter, seven letters and a digit are each refused, and the sentence quotes the tag as
    // given.
    for (const char* tag : {"e", "english", "e1"})
        EXPECT_EQ(check_language_tag(std::string(tag)).error().message,
                  "'" + std::string(tag) + "' is not a language tag: use two letters, like en or he.");
    EXPECT_EQ(hearing_vendor_by_id("Deepgram"), nullptr);
}

TEST(HearingWire, WavHeaderSizes) {
    struct Case {
        std::size_t bytes;
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint32_t byte_rate;
        std::uint16_t block_align;
    };
    // Block align is channels times 2 bytes, and byte rate is the sample rate times that: 48000 *
    // 4 = 192000 for stereo.
    const Case cases[] = {{32000, 16000, 1, 32000, 2}, {192000, 48000, 2, 192000, 4}};
    for (const auto& c : cases) {
        const std::string pcm(c.bytes, '\x7f');
        const std::string wav = wav_from_pcm(pcm, c.rate, c.channels);
        ASSERT_EQ(wav.size(), c.bytes + 44);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own 8 leading bytes: 44 + n - 8 = n + 36.
        EXPECT_EQ(u32_at(wav, 4), c.bytes + 36);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32_at(wav, 24), c.rate);
        EXPECT_EQ(u32_at(wav, 28), c.byte_rate);
        // The field is two bytes wide; the low one is enough for 2 and 4.
        EXPECT_EQ(static_cast<unsigned char>(wav[32]), c.block_align);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(u32_at(wav, 40), c.bytes);
        EXPECT_EQ(wav.substr(44), pcm);
    }
}

TEST(HearingWire, MultipartBytes) {
    MultipartForm form("B");
    form.add_text("model", "whisper");
    // Finishing consumes the form, hence the move; no part can be added to it afterwards.
    auto done = std::move(form).finish();
    EXPECT_EQ(done.body, "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper\r\n--B--\r\n");
    EXPECT_EQ(done.content_type, "multipart/form-data; boundary=B");

    MultipartForm file("B");
    // A quote or line break would end the header value early, so they are percent-encoded: the
    // quote as %22, CR and LF as %0D%0A.
    file.add_file("a\"b", "c\r\n.wav", "audio/wav", "xy");
    EXPECT_EQ(std::move(file).finish().body,
              "--B\r\nContent-Disposition: form-data; name=\"a%22b\"; filename=\"c%0D%0A.wav\"\r\nContent-Type: "
              "audio/wav\r\n\r\nxy\r\n--B--\r\n");

    // Without a given boundary each form makes its own, and two forms must not share one.
    MultipartForm first, second;
    EXPECT_TRUE(first.boundary().starts_with("quorvane-hearing-"));
    EXPECT_NE(first.boundary(), second.boundary());
}

TEST(HearingWire, ErrorAnswers) {
    struct Case {
        int status;
        std::string body;
        Error::Kind kind;
        std::string message;
    };
    // The message is trimmed. An empty body falls back to the status line. When "error" is blank
    // the whole body is quoted, and the "message" beside it is not picked out. Long bodies are
    // cut: 300 characters become 200. A 401 has its own kind, apart from the other 4xx rows, which
    // are refusals.
    const Case cases[] = {
        {400, R"({"error":{"message":"  bad audio "}})", Error::Kind::Refused,
         "Fish Audio refused the clip: bad audio"},
        {503, "", Error::Kind::Upstream,
         "Fish Audio transcription failed (503 Service Unavailable): 503 Service Unavailable"},
        {404, R"({"error":" ","message":"not this"})", Error::Kind::Refused,
         R"(Fish Audio refused the clip: {"error":" ","message":"not this"})"},
        {401, R"({"detail":"no"})", Error::Kind::KeyRejected, "Fish Audio rejected the key: no"},
        {500, std::string(300, 'x'), Error::Kind::Upstream,
         "Fish Audio transcription failed (500 Internal Server Error): " + std::string(200, 'x')},
    };
    for (const auto& c : cases) {
        const auto error = hearing_error_from_answer("Fish Audio", c.status, c.body);
        EXPECT_EQ(error.kind, c.kind) << c.body;
        EXPECT_EQ(error.message, c.message);
    }
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::server {
namespace {

// A clip may already be billed when a request times out: it is never sent twice.
TEST(HearingWire, ATimedOutRequestIsNotRepeated) {
    auto started = quorvane::testing::FakeHttpServer::start();
    ASSERT_TRUE(started);
    auto& vendor = **started;
    vendor.push(quorvane::testing::FakeReply::hanging());
    // This second reply makes a repeat visible: a retry would get "{}" and succeed, failing the
    // checks below.
    vendor.push(quorvane::testing::FakeReply::json("{}"));
    net::ClientOptions options;
    // Bounds the whole exchange, so the hanging reply costs the test about 300 ms.
    options.timeouts.total = std::chrono::milliseconds(300);
    const net::HttpClient client(options);
    auto answer = send_with_retry(client, net::ClientRequest::json("POST", vendor.url("/x"), nlohmann::json::object()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Error::Kind::Timeout);
    EXPECT_EQ(vendor.requests().size(), 1u);
}

}  // namespace
}  // namespace quorvane::server
