// How ElevenLabs' voice records and failures and Deepgram's socket messages
// and refused handshakes are read.
#include <gtest/gtest.h>

#include "quorvane/server/speech/deepgram.hpp"
#include "quorvane/server/speech/elevenlabs.hpp"

namespace quorvane::server {
namespace {

using Json = base::OrderedJson;

TEST(ElevenLabsRecords, VoiceRowsFromOwnAndSharedRecords) {
    struct Case {
        const char* record;
        bool shared;
        bool row;
        std::string name, character, accent, gender, language;
        std::uint64_t uses;
        std::string author;
        bool sample;
    };
    // Ava's name is split at the dash into name and character. For Bo, a count of -3 becomes 0,
    // the description 'standard' is left out, the language comes from verified_languages, and the
    // http preview is not taken as a sample. Cy is the user's own record, so the author is 'you',
    // and its https preview is kept. The last two give no row: one id has 19 characters instead of
    // 20, the other name is blank.
    const Case cases[] = {
        {R"({"voice_id":"abcdefghij0123456789","name":"Ava - Calm narrator","cloned_by_count":1200,"gender":"FEMALE"})",
         true, true, "Ava", "Calm narrator", "", "feminine", "", 1200, "", false},
        {R"({"voice_id":"abcdefghij0123456789","name":"Bo","cloned_by_count":-3,"descriptive":"standard",)"
         R"("labels":{"accent":"british"},"verified_languages":[{"language":"de"}],"preview_url":"http://x"})",
         true, true, "Bo", "", "British", "", "de", 0, "", false},
        {R"({"voice_id":"abcdefghij0123456789","name":"Cy","cloned_by_count":12.5,"descriptive":"middle_aged",)"
         R"("preview_url":"https://x/p.mp3"})",
         false, true, "Cy", "Middle Aged", "", "", "", 0, "you", true},
        {R"({"voice_id":"abcdefghij012345678","name":"Short id"})", true, false, "", "", "", "", "", 0, "", false},
        {R"({"voice_id":"abcdefghij0123456789","name":"  "})", true, false, "", "", "", "", "", 0, "", false},
    };
    for (const auto& c : cases) {
        auto row = elevenlabs_voice_row(Json::parse(c.record), c.shared);
        ASSERT_EQ(row.has_value(), c.row) << c.record;
        // A case that expects no row ends here, since the checks below read through it.
        if (!row) continue;
        EXPECT_EQ(row->voice.name, c.name) << c.record;
        EXPECT_EQ(row->voice.character, c.character) << c.record;
        EXPECT_EQ(row->voice.accent, c.accent) << c.record;
        EXPECT_EQ(row->voice.gender, c.gender) << c.record;
        EXPECT_EQ(row->voice.language, c.language) << c.record;
        EXPECT_EQ(row->uses, c.uses) << c.record;
        EXPECT_EQ(row->author, c.author) << c.record;
        EXPECT_EQ(row->sample_url.has_value(), c.sample) << c.record;
        EXPECT_EQ(row->voice.family, "Yours");
    }
}

// The id is the whole text, the last part of the path, or the voiceId parameter, and must have
// exactly 20 characters; 19 and 21 are refused. An address with a slash after the id gives none,
// whereas fish_model_id accepts trailing slashes.
TEST(ElevenLabsRecords, VoiceIdsInWhatTheUserTyped) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {" abcdefghij0123456789 ", "abcdefghij0123456789"},
        {"https://elevenlabs.io/app/voice-lab/abcdefghij0123456789/?x#y", std::nullopt},
        {"https://elevenlabs.io/v/abcdefghij0123456789?x=1", "abcdefghij0123456789"},
        {"https://elevenlabs.io/app?voiceId=abcdefghij0123456789&x=1", "abcdefghij0123456789"},
        {"abcdefghij012345678", std::nullopt},
        {"abcdefghij01234567890", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(elevenlabs_voice_id(text), id) << text;
}

TEST(ElevenLabsRecords, FailuresByStatus) {
    struct Case {
        int status;
        std::string body;
        Error::Kind kind;
        std::string message;
    };
    // The detail member comes in three shapes: a list, whose msg texts are joined with semicolons
    // while entries without one are skipped; an object with a message, which is trimmed; and a
    // plain string. An empty body falls back to the status text.
    const Case cases[] = {
        {422, R"({"detail":[{"msg":"text too long"},{"x":1},{"msg":"bad voice"}]})", Error::Kind::Refused,
         "ElevenLabs refused the speech: text too long; bad voice"},
        {401, R"({"detail":{"message":" invalid key "}})", Error::Kind::KeyRejected,
         "ElevenLabs rejected the key: invalid key"},
        {429, R"({"detail":"busy"})", Error::Kind::Refused, "ElevenLabs refused: busy"},
        {500, "", Error::Kind::Upstream,
         "ElevenLabs speech failed (500 Internal Server Error): 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        const auto error = elevenlabs_speech_failure(c.status, c.body);
        EXPECT_EQ(error.kind, c.kind) << c.body;
        EXPECT_EQ(error.message, c.message);
    }
    // A key may be allowed to speak and still lack the right to read voices, so this status gets a
    // sentence that tells the user how to make a fitting key instead of the vendor's own words.
    EXPECT_EQ(elevenlabs_lookup_failure(403, R"({"detail":{"status":"missing_permissions"}})").message,
              "This ElevenLabs key can speak but cannot look voices up. Make a key with the Voices permission on "
              "ElevenLabs and paste it on the ElevenLabs card.");
}

TEST(DeepgramMessages, ClassifiedByTypeAndFamily) {
    struct Case {
        const char* frame;
        const char* family;
        DeepgramVerdict verdict;
    };
    // The message that ends the speech depends on the voice family: Flushed for Aura-2,
    // SpeechMetadata for Flux. Taking Flushed as the end for Flux would stop too early. The type
    // is matched with its case, and a frame that is not JSON or repeats a member is ignored, so it
    // does not break off the speech.
    const Case cases[] = {
        {R"({"type":"Flushed"})", "Aura-2", DeepgramVerdict::EndOfSpeech},
        {R"({"type":"Flushed"})", "Flux", DeepgramVerdict::Ignore},
        {R"({"type":"SpeechMetadata"})", "Flux", DeepgramVerdict::EndOfSpeech},
        {R"({"type":"SpeechMetadata"})", "Added", DeepgramVerdict::Ignore},
        {R"({"type":"Error","description":"bad"})", "Flux", DeepgramVerdict::Refusal},
        {R"({"type":"flushed"})", "Aura-2", DeepgramVerdict::Ignore},
        {R"({"type":"Flushed","type":"Flushed"})", "Aura-2", DeepgramVerdict::Ignore},
        {"not json", "Flux", DeepgramVerdict::Ignore},
    };
    for (const auto& c : cases) EXPECT_EQ(deepgram_classify_message(c.frame, c.family), c.verdict) << c.frame;
    // A message that is present but empty still wins over err_msg, so nothing follows the colon.
    // The words 'no reason given' appear when the frame has none of these members.
    EXPECT_EQ(deepgram_refusal(R"({"type":"Error","message":"","err_msg":"x"})").message,
              "Deepgram refused the speech: ");
    EXPECT_EQ(deepgram_refusal(R"({"type":"Error"})").message, "Deepgram refused the speech: no reason given");
}

TEST(DeepgramMessages, RefusedHandshakes) {
    struct Case {
        int status;
        std::string body;
        Error::Kind kind;
        std::string message;
    };
    // A 429 counts as an upstream failure here, while elevenlabs_speech_failure makes it a
    // refusal. The details follow in brackets unless they equal the message after trimming, as in
    // the 413 row. A body that is not JSON is quoted with its outer spaces removed.
    const Case cases[] = {
        {401, R"({"err_msg":"bad key"})", Error::Kind::KeyRejected, "Deepgram rejected the key: bad key"},
        {400, R"({"message":"too long","details":"2001 chars"})", Error::Kind::Refused,
         "Deepgram refused the speech: too long (2001 chars)"},
        {413, R"({"message":"same","details":" same "})", Error::Kind::Refused, "Deepgram refused the speech: same"},
        {429, "", Error::Kind::Upstream, "Deepgram speech failed (429 Too Many Requests): 429 Too Many Requests"},
        {503, " <html>down</html> ", Error::Kind::Upstream,
         "Deepgram speech failed (503 Service Unavailable): <html>down</html>"},
    };
    for (const auto& c : cases) {
        const auto error = deepgram_handshake_failure(c.status, c.body);
        EXPECT_EQ(error.kind, c.kind) << c.body;
        EXPECT_EQ(error.message, c.message);
    }
}

}  // namespace
}  // namespace quorvane::server
