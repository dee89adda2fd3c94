// The speech core without a network: the request checks, sample alignment,
// the keys file in a private HOME, and the reading of vendor answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "quorvane/server/speech/deepgram.hpp"
#include "quorvane/server/speech/elevenlabs.hpp"
#include "quorvane/server/speech/fish.hpp"
#include "quorvane/server/speech/keys.hpp"
#include "quorvane/server/speech/vendors.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// An argument left out stays nullopt, which stands for a request that did not name that setting.
SpeakRequest say(std::string text, std::optional<std::string> voice = {}, std::optional<float> speed = {},
                 std::optional<std::int8_t> level = {}) {
    return SpeakRequest{std::move(text), std::move(voice), speed, level};
}

// The first check that fails decides the message, in the order text, voice, speed. The first row
// breaks all three and must hear about the text; the row with ' nope ' and speed 9 must hear about
// the voice, quoted without its spaces.
TEST(SpeechPickVoice, ChecksInOrderWithTheirSentences) {
    struct Case {
        const char* name;
        const SpeechVendor& vendor;
        SpeakRequest request;
        std::string error;  // empty: passes
    };
    // Exactly the limit. With two spaces on each side the text is 2004 characters and still
    // passes, so the count is taken after trimming; with one more letter it is 2001 and fails.
    const std::string fish_max(2000, 'a');
    // The NaN row matters because NaN compares false with both bounds: a check that only asks
    // whether the speed is below the minimum or above the maximum would let it through.
    const Case cases[] = {
        {"blank text comes before a bad voice and speed", elevenlabs_speech(), say("   ", "nope", 9.0f),
         "Nothing to say: the text is empty."},
        {"exactly the limit passes", fish_speech(), say("  " + fish_max + "  "), ""},
        {"one more fails", fish_speech(), say(fish_max + "b"),
         "2001 characters; the most Fish Audio speaks in one call is 2000. Shorten it."},
        {"unknown voice", elevenlabs_speech(), say("Hi", " nope ", 9.0f), "ElevenLabs has no voice 'nope'."},
        {"speed below the range", elevenlabs_speech(), say("Hi", std::nullopt, 0.5f),
         "ElevenLabs speaks at 0.7 to 1.2 times its pace; 0.5 is outside it."},
        {"speed NaN", fish_speech(), say("Hi", std::nullopt, std::nanf("")),
         "Fish Audio speaks at 0.5 to 2 times its pace; nan is outside it."},
        {"speed at max passes", fish_speech(), say("Hi", std::nullopt, 2.0f), ""},
        {"level outside the dial", deepgram_speech(), say("Hi", std::nullopt, std::nullopt, 3),
         "Deepgram's expressivity goes from -2 to 2; 3 is outside it."},
    };
    for (const auto& c : cases) {
        auto pick = speech_pick_voice(c.vendor, c.request);
        if (c.error.empty()) {
            EXPECT_TRUE(pick.has_value()) << c.name << ": " << (pick ? "" : pick.error().message);
        } else {
            // The lines below read error(), so the test must not go on with a pick that succeeded.
            ASSERT_FALSE(pick.has_value()) << c.name;
            EXPECT_EQ(pick.error().kind, Error::Kind::Refused) << c.name;
            EXPECT_EQ(pick.error().message, c.error) << c.name;
        }
    }
}

// A setting that equals its default comes back as nullopt: speed 1 and level 0 are both dropped. A
// blank voice counts as no choice and gives the vendor's default voice.
TEST(SpeechPickVoice, DefaultsAreDroppedAndOnlyExpressiveVoicesKeepALevel) {
    auto plain = speech_pick_voice(deepgram_speech(), say(" Hi ", "  ", 1.0f, 0));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->voice.id, "flux-haley-en");
    EXPECT_EQ(plain->text, "Hi");
    EXPECT_FALSE(plain->speed);
    EXPECT_FALSE(plain->expressivity);

    // Speed 1.25 differs from the normal pace and is kept. It has an exact float value, so
    // comparing with equality is sound.
    auto aura = speech_pick_voice(deepgram_speech(), say("Hi", "aura-2-thalia-en", 1.25f, 2));
    ASSERT_TRUE(aura);
    EXPECT_EQ(aura->speed, 1.25f);
    EXPECT_FALSE(aura->expressivity);  // Aura-2 voices do not follow the dial
    auto flux = speech_pick_voice(deepgram_speech(), say("Hi", "flux-kit-en", std::nullopt, -1));
    ASSERT_TRUE(flux);
    EXPECT_EQ(flux->expressivity, std::int8_t{-1});
}

// The cache of added voices is shared by the whole process and stays filled after this test. The
// first checks need it unfilled, and so do the Fish Audio cases above that expect a pick to pass,
// so within one process they have to run before this test.
TEST(SpeechVoices, StarterVoicesStandInUntilTheUsersVoicesWereRead) {
    auto before = speech_voices_for(fish_speech());
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(before[0].id, "575cf6bd62dc413d9fa3c50532e956a4");
    EXPECT_TRUE(before[0].added);

    // A read that holds no Fish Audio voice leaves it with none; an added
    // voice with a built-in id is not listed twice.
    set_added_voices_cache({AddedVoice{"elevenlabs", "Xb7hH8MSUJpSbSDYk0k2", "Mine", "", "", "", ""},
                            AddedVoice{"elevenlabs", "mine-1", "Mine too", "en", "", "", ""}});
    // The cache now holds ElevenLabs voices only. Having been read, it replaces the five starter
    // voices even though it has nothing for this vendor.
    EXPECT_TRUE(speech_voices_for(fish_speech()).empty());
    auto pick = speech_pick_voice(fish_speech(), say("Hi"));
    ASSERT_FALSE(pick);
    EXPECT_EQ(pick.error().message, "Fish Audio has no voices: add one on Models → Providers → Speech providers.");
    auto eleven = speech_voices_for(elevenlabs_speech());
    // 21 built-in voices and mine-1 make 22. The other added voice has a built-in id and adds no
    // entry, so mine-1 is the last one.
    ASSERT_EQ(eleven.size(), 22u);
    EXPECT_FALSE(eleven[9].added);
    EXPECT_EQ(eleven.back().id, "mine-1");
    EXPECT_EQ(eleven.back().family, "Yours");
    EXPECT_TRUE(eleven.back().added && eleven.back().expressive);
}

// Null optionals and unknown members pass; a missing or repeated text does not. The level is read
// as a signed 8-bit number, so -128 passes and 128 fails. The narrower range from -2 to 2 is left
// to speech_pick_voice.
TEST(SpeakRequestReading, RefusesWhatTheBodyReaderMust) {
    struct Case {
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {R"({"text":"Hi","voice":null,"speed":null,"expressivity":null,"other":1})", true},
        {R"({"text":"Hi","expressivity":-128})", true},
        {R"({"voice":"x"})", false},
        {R"({"text":"a","text":"b"})", false},
        {R"({"text":"Hi","expressivity":128})", false},
        {R"({"text":"Hi","expressivity":1.5})", false},
        {R"({"text":"Hi","speed":"fast"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeakRequest::read(c.body).has_value(), c.ok) << c.body;
}

// A sample is two bytes, and a chunk from the network may end in the middle of one.
// align_pcm_chunk gives back an even number of bytes and keeps an odd last byte in the carry for
// the next call.
TEST(AlignPcmChunk, KeepsSamplesWholeAcrossChunks) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> out;
        bool carried_at_end;
    };
    // First row: 'abc' gives 'ab' and holds c, 'd' completes it to 'cd', and 'efghi' gives 'efgh'
    // with i still held. In the third row the empty chunk must not lose the held a. In the last,
    // the held c and 'def' make four bytes, so nothing remains.
    const Case cases[] = {
        {{"abc", "d", "efghi"}, {"ab", "cd", "efgh"}, true},
        {{"ab", "cd"}, {"ab", "cd"}, false},
        {{"a", "", "b"}, {"", "", "ab"}, false},
        {{"abc", "def"}, {"ab", "cdef"}, false},
    };
    for (const auto& c : cases) {
        // Each case starts with a new carry; a byte held over from another stream would shift
        // every sample after it.
        PcmCarry carry;
        std::vector<std::string> out;
        for (const auto& chunk : c.chunks) out.push_back(align_pcm_chunk(carry, chunk));
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(carry.held, c.carried_at_end);
    }
}

TEST(FishAnswers, RefusalsReadTheVendorsWordsAndStatus) {
    struct Case {
        int status;
        std::string body;
        Error::Kind kind;
        std::string message;
    };
    // The status picks the kind: 401 is a rejected key, 400, 402 and 422 are refusals, 500 and 599
    // are upstream failures. The words come from message, trimmed, with reason in brackets unless
    // it says the same. A blank message falls back to the raw body and an empty body to the status
    // text. In the last row the 250 letters are cut to 200.
    const Case cases[] = {
        {402, R"({"message":"Insufficient balance"})", Error::Kind::Refused,
         "Fish Audio refused: Insufficient balance Its API credit is separate from the website plan; it is added at "
         "fish.audio/app/developers."},
        {500, "", Error::Kind::Upstream,
         "Fish Audio speech failed (500 Internal Server Error): 500 Internal Server Error"},
        {400, R"({"message":"Bad voice","reason":"Bad voice"})", Error::Kind::Refused,
         "Fish Audio refused the speech: Bad voice"},
        {422, R"({"message":" Bad voice ","reason":"no such id"})", Error::Kind::Refused,
         "Fish Audio refused the speech: Bad voice (no such id)"},
        {401, R"({"message":"   "})", Error::Kind::KeyRejected, R"(Fish Audio rejected the key: {"message":"   "})"},
        {599, "  " + std::string(250, 'x'), Error::Kind::Upstream,
         "Fish Audio speech failed (599 <unknown status code>): " + std::string(200, 'x')},
    };
    for (const auto& c : cases) {
        const auto error = fish_speech_failure(c.status, c.body);
        EXPECT_EQ(error.kind, c.kind) << c.status;
        EXPECT_EQ(error.message, c.message);
    }
}

// An id may be typed bare or as a page address. Spaces, query, fragment and trailing slashes are
// taken off, and capitals are lowered.
TEST(FishAnswers, ModelIdsAndLibraryRows) {
    EXPECT_EQ(fish_model_id("575CF6BD62DC413D9FA3C50532E956A4"), "575cf6bd62dc413d9fa3c50532e956a4");
    EXPECT_EQ(fish_model_id(" https://fish.audio/m/575cf6bd62dc413d9fa3c50532e956a4?x=1#y "),
              "575cf6bd62dc413d9fa3c50532e956a4");
    EXPECT_EQ(fish_model_id("https://fish.audio/m/575cf6bd62dc413d9fa3c50532e956a4//"),
              "575cf6bd62dc413d9fa3c50532e956a4");
    // An id has 32 characters. These two have 31 and 33, and both are refused rather than filled
    // up or cut.
    EXPECT_EQ(fish_model_id("575cf6bd62dc413d9fa3c50532e956a"), std::nullopt);
    EXPECT_EQ(fish_model_id("575cf6bd62dc413d9fa3c50532e956a44"), std::nullopt);

    // The tags are sorted by meaning: Female sets the gender, british the accent, and calm and
    // deep voice form the character. The tag young shows up in none of these three, and the number
    // 5 is skipped without failing the row. The id keeps the case it came in, unlike the result of
    // fish_model_id.
    auto model = base::OrderedJson::parse(R"({
        "_id": "575CF6bd62dc413d9fa3c50532e956a4", "type": "tts", "state": "trained", "title": " Ana ",
        "languages": ["en"], "tags": ["Female", " british ", "calm", "young", "deep voice", 5],
        "author": {"nickname": " ann "}, "task_count": 12,
        "samples": [{"audio": "https://x/a.mp3"}], "description": " hi "})");
    auto row = fish_voice_row(model);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->voice.id, "575CF6bd62dc413d9fa3c50532e956a4");
    EXPECT_EQ(row->voice.gender, "feminine");
    EXPECT_EQ(row->voice.accent, "British");
    EXPECT_EQ(row->voice.character, "Calm, Deep Voice");
    EXPECT_EQ(row->author, "ann");
    EXPECT_EQ(row->uses, 12u);
    EXPECT_EQ(row->sample_url, "https://x/a.mp3");
    // The same record without the trained state gives no row, so a voice still in training is not
    // offered.
    model["state"] = "training";
    EXPECT_FALSE(fish_voice_row(model));
    // Both spaces stay, so words are capitalized in place and not split and joined again.
    EXPECT_EQ(title_case_words("new  zealand"), "New  Zealand");
}

TEST(KeyHint, CountsCharactersNotBytes) {
    struct Case {
        std::string key;
        std::string hint;
    };
    // Nine characters or fewer are hidden completely, one dot for each. From ten on, the first
    // five and last four show, so '0123456789' hides just the 5. In the last row a cut after five
    // bytes would split the third é.
    const Case cases[] = {
        {"", ""},
        {"123456789", "•••••••••"},
        {"0123456789", "01234…6789"},
        {"fish-key-12345", "fish-…2345"},
        {"ééééé-abcd-ñ", "ééééé…cd-ñ"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_hint(SpeechKey{"fish", c.key, 0}), c.hint) << c.key;
}

// Gives each test its own empty HOME. The key functions take no path, so this is what keeps them
// away from the real keys file of whoever runs the tests.
class SpeechKeysFile : public ::testing::Test {
protected:
    TempDir home;
    // Must stay below home, since members are initialized in the order of declaration and this one
    // reads home.path(). It is also destroyed first, while the directory still exists.
    ScopedEnv env{"HOME", home.path().string()};
    fs::path file() const { return home.path() / ".quorvane" / "USER" / "speech-keys.json"; }
    void write(const std::string& text) const { home.write(".quorvane/USER/speech-keys.json", text); }
    std::string read() const { return quorvane::testing::read_file(file()); }
};

TEST_F(SpeechKeysFile, MissingAndBlankFilesAreEmpty) {
    EXPECT_TRUE(load_speech_keys()->empty());
    // Removing from a missing file finds nothing, reports false and must not create the file.
    EXPECT_EQ(remove_speech_key("fish"), false);
    EXPECT_FALSE(fs::exists(file()));
    write("  \n");
    EXPECT_TRUE(load_speech_keys()->empty());
    ASSERT_TRUE(store_speech_key("fish", "k1"));
    EXPECT_TRUE(
        read().starts_with("[\n  {\n    \"provider\": \"fish\",\n    \"api_key\": \"k1\",\n    \"saved_at\": "));
    EXPECT_FALSE(read().ends_with("\n"));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. The keys are stored as plain text, so only
    // the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Storing changes the first fish record only: it keeps its place and its date 7, and the second
// copy still holds b. Looking a key up takes the first match. Removing drops both copies, so three
// records become one.
TEST_F(SpeechKeysFile, ChangesKeepPlaceAndDateAndRemoveEveryCopy) {
    write(R"([{"provider":"x","api_key":"other","extra":1},{"provider":"fish","api_key":"a","saved_at":7},)"
          R"({"provider":"fish","api_key":"b","saved_at":8}])");
    auto stored = store_speech_key("fish", "new");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (SpeechKey{"fish", "new", 7}));
    auto keys = *load_speech_keys();
    ASSERT_EQ(keys.size(), 3u);
    // A record without saved_at reads as 0, and its unknown member does not stop the load.
    EXPECT_EQ(keys[0], (SpeechKey{"x", "other", 0}));
    EXPECT_EQ(keys[1].api_key, "new");
    EXPECT_EQ(keys[2].api_key, "b");
    EXPECT_EQ(speech_key_for("fish")->value().api_key, "new");
    EXPECT_EQ(remove_speech_key("fish"), true);
    EXPECT_EQ(load_speech_keys()->size(), 1u);
}

// A file that cannot be parsed must stay byte for byte as it was, because writing a new list over
// it would lose keys that could still be rescued by hand.
TEST_F(SpeechKeysFile, ABrokenFileFailsEveryOperationAndIsNotRewritten) {
    const std::string broken = R"([{"provider":"fish"}])";
    write(broken);
    auto loaded = load_speech_keys();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "Parse speech-keys.json: missing field `api_key`");
    EXPECT_FALSE(store_speech_key("fish", "k"));
    EXPECT_FALSE(remove_speech_key("fish"));
    EXPECT_EQ(read(), broken);
    // A repeated member fails the load too, rather than one of the two keys being picked silently.
    write(R"([{"provider":"fish","api_key":"a","api_key":"b"}])");
    EXPECT_FALSE(load_speech_keys());
}

}  // namespace
}  // namespace quorvane::server
