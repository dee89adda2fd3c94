/*
 * Speaks text and looks voices up through the ElevenLabs API. Speech takes a chosen voice, builds
 * a JSON body and posts it for a stream of pcm_24000 audio; a look-up turns typed text into GETs
 * whose records become VoiceRow values. Both paths refuse a key that a header cannot carry before
 * anything is sent, and both use one HTTP client made on first use. Failures travel as Error
 * values, while a voice that does not exist is an empty optional, so that a look-up can go on to
 * another list. The parsing helpers at the end work on text and JSON alone.
 */
#include "quorvane/server/speech/elevenlabs.hpp"

#include <array>
#include <cctype>
#include <future>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "audio_pipe.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"
#include "quorvane/server/speech/fish.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kFamily = "v4 Turbo";

// The size is part of the type: a 22nd row does not compile, but a removed row does and leaves a
// blank voice at the end, so change the number along with the rows. default_voice() names the
// Alice row by id, not by position, so rows may move but that id has to stay in the table.
constexpr std::array<BuiltinVoice, 21> kVoices{{
    {"9BWtsMINqrJLrRacOk9x", "Aria", "en", "American", "feminine", "Expressive, Husky", kFamily, true},
    {"CwhRBWXzGAHq8TQ4Fs17", "Roger", "en", "American", "masculine", "Laid-Back, Casual, Resonant", kFamily, true},
    {"EXAVITQu4vr4xnSDxMaL", "Sarah", "en", "American", "feminine", "Soft, Professional", kFamily, true},
    {"FGY2WhTYpPnrIDTdsKH5", "Laura", "en", "American", "feminine", "Upbeat, Quirky", kFamily, true},
    {"IKne3meq5aSn9XLyUdCD", "Charlie", "en", "Australian", "masculine", "Natural, Confident", kFamily, true},
    {"JBFqnCBsd6RMkjVDRZzb", "George", "en", "British", "masculine", "Warm, Storyteller", kFamily, true},
    {"N2lVS1w4EtoT3dr4eOWO", "Callum", "en", "American", "masculine", "Intense, Husky", kFamily, true},
    {"SAz9YHcvj6GT2YYXdXww", "River", "en", "American", "", "Relaxed, Neutral, Calm", kFamily, true},
    {"TX3LPaxmHKxFdv7VOQHJ", "Liam", "en", "American", "masculine", "Articulate, Energetic", kFamily, true},
    {"Xb7hH8MSUJpSbSDYk0k2", "Alice", "en", "British", "feminine", "Clear, Confident, Engaging", kFamily, true},
    {"XrExE9yKIg1WjnnlVkGX", "Matilda", "en", "American", "feminine", "Friendly, Warm", kFamily, true},
    {"bIHbv24MWmeRgasZH58o", "Will", "en", "American", "masculine", "Friendly, Chill", kFamily, true},
    {"cgSgspJ2msm6clMCkdW9", "Jessica", "en", "American", "feminine", "Playful, Bright, Warm", kFamily, true},
    {"cjVigY5qzO86Huf0OWal", "Eric", "en", "American", "masculine", "Smooth, Trustworthy", kFamily, true},
    {"iP95p4xoKVk53GoZ742B", "Chris", "en", "American", "masculine", "Charming, Down-to-Earth", kFamily, true},
    {"nPczCjzI2devNBz1zQrb", "Brian", "en", "American", "masculine", "Deep, Resonant, Comforting", kFamily, true},
    {"onwK4e9ZLuTAKqWW03F9", "Daniel", "en", "British", "masculine", "Steady, Broadcaster", kFamily, true},
    {"pFZP5JQG7iQjIQuC4Bku", "Lily", "en", "British", "feminine", "Velvety, Actress", kFamily, true},
    {"pqHfZKP75CvOlQylNhV4", "Bill", "en", "American", "masculine", "Wise, Mature, Balanced", kFamily, true},
    {"nzFihrBIvB34imQBuxub", "Adam", "en", "American", "masculine", "Dominant, Firm", kFamily, true},
    {"wyWA56cQNU2KqUW4eCsI", "Clyde", "en", "American", "masculine", "Great, Gravelly", kFamily, true},
}};

// Adjacent literals join with nothing between them, so every line but the last ends in its own
// space; without it two words would run together.
constexpr std::string_view kTextGuide =
    "Square-bracket audio tags are read as direction, never as words, placed where they act: delivery and emotion "
    "([laughs], [laughs harder], [starts laughing], [whispers], [sighs], [exhales], [sarcastic], [curious], "
    "[excited], [crying], [snorts], [mischievously]) and a few sounds ([applause], [clapping], [swallows], "
    "[gulps]). Use them sparingly, one or two in a line. SSML break tags are NOT supported: an ellipsis (...) is the "
    "pause and adds weight, a comma or a period a short one. CAPITALS add emphasis to a word. Write numbers and "
    "names as they are said.";

// Paths are appended to the host as they are, so it ends without a slash and each path starts with
// one.
constexpr std::string_view kBuiltinHost = "https://api.elevenlabs.io";

using base::OrderedJson;

// Built on the first call and kept for the life of the process, so speech and look-ups share its
// options. A name search calls send on it from two threads at once.
const net::HttpClient& elevenlabs_http_client() {
    static const net::HttpClient client(speech_detail::streaming_speech_options());
    return client;
}

Error unreachable(const std::string& why) { return speech_unreachable("ElevenLabs", why); }

// Runs against the dial: the higher the level, the lower the stability sent. Level 0 gives 0.5,
// level 1 gives 0.35, and levels past either end stay at 0.9 or 0.2 instead of failing.
float stability_of(std::int8_t level) {
    if (level <= -2) return 0.9f;
    if (level == -1) return 0.7f;
    if (level == 0) return 0.5f;
    if (level == 1) return 0.35f;
    return 0.2f;
}

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_whitespace(text)); }

std::string encoded(std::string_view value) { return boost::urls::encode(value, boost::urls::unreserved_chars); }

// A value as one path segment: every byte but letters, digits, "-", "_" and
// "~" encoded, dots too, so that "." or ".." cannot climb out of the path.
std::string path_segment(std::string_view value) {
    return boost::urls::encode(value, boost::urls::unreserved_chars - '.');
}

// The URL of `path` on the vendor's host with the query pairs form-encoded.
Result<std::string> elevenlabs_url(std::string_view path,
                                   const std::vector<std::pair<std::string, std::string>>& query) {
    std::string url = QV_TRY(provider_api_host("elevenlabs", kBuiltinHost)) + std::string(path);
    // The first pair is joined with "?" and the later ones with "&": {search: "a b"}, {page_size:
    // "10"} gives "?search=a%20b&page_size=10". With no pairs the path stays bare. Just the values
    // are encoded, so names must already be fit for a URL.
    char joint = '?';
    for (const auto& [name, value] : query) {
        url += joint + name + "=" + encoded(value);
        joint = '&';
    }
    return url;
}

// A GET of a voice look-up: the JSON answer, none for "no such voice", or the failure.
Result<std::optional<OrderedJson>> elevenlabs_get_json(std::string_view path,
                                                       const std::vector<std::pair<std::string, std::string>>& query,
                                                       const std::string& key) {
    auto url = elevenlabs_url(path, query);
    if (!url) return std::unexpected(unreachable(url.error().message));
    if (!header_can_carry(key)) return std::unexpected(speech_key_rejected(std::string(kUnsendableKeySentence)));
    auto request = net::ClientRequest::get(std::move(*url));
    request.headers.set("xi-api-key", key);
    auto answer = elevenlabs_http_client().send(request);
    if (!answer) return std::unexpected(unreachable(answer.error().message));
    // Has to come before the ok() test, which would turn a missing voice into an error. The status
    // alone is not enough: a 400 or 404 without "voice_not_found" in its body is still reported as
    // a failure.
    if ((answer->status == 400 || answer->status == 404) && answer->body.find("voice_not_found") != std::string::npos)
        return std::optional<OrderedJson>();
    if (!answer->ok()) return std::unexpected(elevenlabs_lookup_failure(answer->status, answer->body));
    auto json = base::parse_ordered_json(answer->body);
    if (!json) return std::unexpected(speech_failed("ElevenLabs answered unreadably: " + json.error().message));
    return std::optional<OrderedJson>(std::move(*json));
}

// Rows of the `voices` member of a list answer, at most ten.
std::vector<VoiceRow> rows_of(const std::optional<OrderedJson>& answer, bool shared) {
    // An answer that is absent, is not an object or has no `voices` array gives an empty list, not
    // an error.
    std::vector<VoiceRow> rows;
    if (!answer || !answer->is_object()) return rows;
    auto voices = answer->find("voices");
    if (voices == answer->end() || !voices->is_array()) return rows;
    for (const auto& record : *voices) {
        // A record that cannot become a row is skipped and does not count towards the ten.
        if (auto row = elevenlabs_voice_row(record, shared)) rows.push_back(std::move(*row));
        if (rows.size() == 10) break;
    }
    return rows;
}

Result<SpeechAudio> speak_pick(const std::string& key, const VoicePick& pick) {
    if (!header_can_carry(key)) return std::unexpected(speech_key_rejected(std::string(kUnsendableKeySentence)));
    auto url = elevenlabs_url("/v1/text-to-speech/" + path_segment(pick.voice.id) + "/stream",
                              {{"output_format", "pcm_24000"}});
    if (!url) return std::unexpected(unreachable(url.error().message));
    // Members in name order.
    OrderedJson body{{"model_id", "eleven_v4_turbo"}, {"text", pick.text}};
    // voice_settings is left out altogether when neither dial was set, and holds just the dial
    // that was set otherwise, so an untouched dial is never sent as a value chosen here.
    if (pick.speed || pick.expressivity) {
        OrderedJson settings = OrderedJson::object();
        if (pick.speed) settings["speed"] = static_cast<double>(*pick.speed);
        if (pick.expressivity) settings["stability"] = static_cast<double>(stability_of(*pick.expressivity));
        body["voice_settings"] = std::move(settings);
    }
    net::ClientRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers.set("xi-api-key", key);
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump();
    // The shared streaming code knows nothing of the vendor; these words and callbacks give it the
    // message for each way a stream can end badly. An HTTP refusal goes through
    // elevenlabs_speech_failure, which reads the reason out of the body.
    speech_detail::HttpSpeechWords words;
    words.closed_early = "ElevenLabs closed before any audio.";
    words.unreachable = [](const Error& e) { return unreachable(e.message); };
    words.stream_failed = [](const Error& e) { return speech_failed("ElevenLabs stream failed: " + e.message); };
    words.refusal = [](int status, const std::string& text) { return elevenlabs_speech_failure(status, text); };
    return speech_detail::speak_over_http(elevenlabs_http_client(), std::move(request), std::move(words));
}

// Holds no state of its own, so the single instance behind elevenlabs_speech() can serve every
// caller. The client parameters are left unnamed where the shared client is used instead.
class ElevenLabsSpeech final : public SpeechVendor {
public:
    std::string_view id() const override { return "elevenlabs"; }
    std::string_view display_name() const override { return "ElevenLabs"; }
    std::span<const BuiltinVoice> builtin_voices() const override { return kVoices; }
    std::string_view default_voice() const override { return "Xb7hH8MSUJpSbSDYk0k2"; }
    std::span<const BuiltinVoice> starter_voices() const override { return {}; }
    bool finds_voices() const override { return true; }
    std::string_view added_family() const override { return "Yours"; }
    SpeedRange speed_range() const override { return {0.7f, 1.2f, 1.0f}; }
    std::optional<ExpressivityDial> expressivity() const override { return kSharedDial; }
    std::uint32_t max_chars() const override { return 10000; }
    std::string_view text_guide() const override { return kTextGuide; }
    Result<std::vector<VoiceRow>> find_voices_with(const net::HttpClient&, const std::optional<std::string>& key,
                                                   std::string_view query) const override;
    // Tests the key by really speaking a short word, because a key may be able to speak and yet
    // lack the right to look voices up. The audio is drained and dropped, and the result of the
    // drain is the verdict.
    Result<void> check_key_with(const net::HttpClient& client, const std::string& key) const override {
        auto audio = speak_with(client, key, SpeakRequest{"Ready.", std::nullopt, std::nullopt, std::nullopt});
        if (!audio) return std::unexpected(std::move(audio).error());
        return drain_speech_audio(std::move(*audio));
    }
    Result<SpeechAudio> speak_with(const net::HttpClient&, const std::string& key,
                                   const SpeakRequest& request) const override {
        auto pick = speech_pick_voice(*this, request);
        if (!pick) return std::unexpected(std::move(pick).error());
        return speak_pick(key, *pick);
    }
};

// Tries the text as an id or link first and as a name second. An id is looked for among the key's
// own voices, then in the shared library; a name is searched in both lists at once. A key is
// required even for the shared library.
Result<std::vector<VoiceRow>> ElevenLabsSpeech::find_voices_with(const net::HttpClient&,
                                                                 const std::optional<std::string>& stored_key,
                                                                 std::string_view typed) const {
    const std::string query = trimmed(typed);
    if (query.empty()) return std::unexpected(speech_refused("Type a voice name, or paste its id or ElevenLabs link."));
    // A stored key made of nothing but whitespace trims to empty and is treated like no key at
    // all.
    const std::string key = stored_key ? trimmed(*stored_key) : std::string();
    if (key.empty())
        return std::unexpected(
            speech_no_key("ElevenLabs looks voices up only on your key: add it on the ElevenLabs card first."));
    if (auto id = elevenlabs_voice_id(query)) {
        auto own = elevenlabs_get_json("/v1/voices/" + path_segment(*id), {}, key);
        if (!own) return std::unexpected(std::move(own).error());
        std::optional<VoiceRow> found;
        // Here the voice exists on the key, so the shared library is not asked, even if the record
        // cannot be made into a row and `found` stays empty.
        if (*own) found = elevenlabs_voice_row(**own, false);
        if (!*own) {
            // This is a text search and may return other voices as well, so the loop below accepts
            // just a row whose id is exactly the one asked for.
            auto shared = elevenlabs_get_json("/v1/shared-voices", {{"search", *id}, {"page_size", "5"}}, key);
            if (!shared) return std::unexpected(std::move(shared).error());
            for (auto& row : rows_of(*shared, true))
                if (!found && row.voice.id == *id) found = std::move(row);
        }
        if (found) return std::vector<VoiceRow>{std::move(*found)};
        // After trimming, text equal to its own id was typed bare and may be a name after all:
        // "uncharacteristically" has 20 letters and passes for an id. It goes on to the name
        // search, while a link that led nowhere is refused here.
        if (query != *id) return std::unexpected(speech_refused("ElevenLabs has no voice at that link."));
    }
    // Both lists at once; the first failure wins.
    auto shared_search = std::async(std::launch::async, [&] {
        // The lambda borrows `query` and `key` by reference. That holds because the future is
        // waited for before this function returns, by get() below or, should an exception leave
        // early, by the destructor of a std::async future.
        return elevenlabs_get_json("/v1/shared-voices", {{"search", query}, {"page_size", "10"}}, key);
    });
    auto own = elevenlabs_get_json("/v2/voices", {{"search", query}, {"page_size", "10"}}, key);
    auto shared = shared_search.get();
    // Both requests have ended by now. If both failed, the error of the key's own list is the one
    // reported, whichever came first.
    if (!own) return std::unexpected(std::move(own).error());
    if (!shared) return std::unexpected(std::move(shared).error());
    auto rows = rows_of(*own, false);
    // Own voices come first and win over a shared row with the same id. The check runs against the
    // growing list, so a repeat within the shared rows is dropped too. Two lists of ten can give
    // up to twenty rows.
    for (auto& row : rows_of(*shared, true)) {
        bool listed = false;
        for (const auto& r : rows) listed = listed || r.voice.id == row.voice.id;
        if (!listed) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

const SpeechVendor& elevenlabs_speech() {
    static const ElevenLabsSpeech vendor;
    return vendor;
}

}  // namespace quorvane::server

namespace quorvane::server {

namespace {

std::string field_text(const base::OrderedJson& value) { return value.is_string() ? value.get<std::string>() : ""; }

}  // namespace

// Finds the most telling words in the answer, then picks the kind of error by status. `detail` may
// be a string, a list of objects with `msg`, or an object with `message`; two list entries "a" and
// "b" under status 422 give "ElevenLabs refused the speech: a; b".
Error elevenlabs_speech_failure(int status, std::string_view body) {
    std::string detail;
    if (auto json = base::parse_ordered_json(body); json && json->is_object() && json->contains("detail")) {
        const auto& d = (*json)["detail"];
        if (d.is_string()) {
            detail = d.get<std::string>();
        } else if (d.is_array()) {
            for (const auto& item : d) {
                // `item` is const, and operator[] on a const object must not be given a missing
                // key, so contains() has to be asked first.
                if (!item.is_object() || !item.contains("msg") || !item["msg"].is_string()) continue;
                detail += (detail.empty() ? "" : "; ") + item["msg"].get<std::string>();
            }
        } else if (d.is_object() && d.contains("message")) {
            detail = field_text(d["message"]);
        }
        detail = std::string(base::trim_unicode_whitespace(detail));
    }
    // Falls back to the first 200 characters of the raw body, and for a blank body to the status
    // text, so the message does not end at the colon for want of a reason.
    if (detail.empty()) detail = std::string(base::truncate_chars(base::trim_unicode_whitespace(body), 200));
    if (detail.empty()) detail = vendor_status_text(status);
    switch (status) {
        case 400:
        case 413:
        case 422: return speech_refused("ElevenLabs refused the speech: " + detail);
        case 401:
        case 403: return speech_key_rejected("ElevenLabs rejected the key: " + detail);
        case 402:
        case 429: return speech_refused("ElevenLabs refused: " + detail);
        default: break;
    }
    return speech_failed("ElevenLabs speech failed (" + vendor_status_text(status) + "): " + detail);
}

// Singles out a key that is valid but lacks a permission. Passed straight on, its 401 or 403 would
// be worded as a rejected key, although the same key can still speak.
Error elevenlabs_lookup_failure(int status, std::string_view body) {
    if ((status == 401 || status == 403) && (body.find("missing_permissions") != std::string_view::npos ||
                                             body.find("missing the permission") != std::string_view::npos))
        return speech_refused(
            "This ElevenLabs key can speak but cannot look voices up. Make a key with the Voices permission on "
            "ElevenLabs and paste it on the ElevenLabs card.");
    return elevenlabs_speech_failure(status, body);
}

// Accepts a bare id, a link with a voiceId parameter, or a link whose last path segment is the id.
// Anything that does not come down to exactly 20 ASCII letters and digits gives none.
std::optional<std::string> elevenlabs_voice_id(std::string_view text) {
    std::string_view rest = base::trim_unicode_whitespace(text);
    if (auto at = rest.find("voiceId="); at != std::string_view::npos) {
        // Skips the 8 characters of "voiceId=" and stops at the next "&", "#" or "/". When none
        // follows, find_first_of gives npos and substr keeps the whole rest.
        rest = rest.substr(at + 8);
        rest = rest.substr(0, rest.find_first_of("&#/"));
    } else {
        while (rest.ends_with('/')) rest.remove_suffix(1);
        if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
        rest = rest.substr(0, rest.find_first_of("?#"));
    }
    if (rest.size() != 20) return std::nullopt;
    for (char c : rest)
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    return std::string(rest);
}

// Reads a field from the record itself or, failing that, from its nested `labels`. A member
// present at the top level settles the matter: if it is null or a number the result is empty and
// `labels` is not consulted.
std::string elevenlabs_field(const base::OrderedJson& record, std::string_view name) {
    if (!record.is_object()) return "";
    if (auto it = record.find(std::string(name)); it != record.end())
        return std::string(base::trim_unicode_whitespace(field_text(*it)));
    auto labels = record.find("labels");
    if (labels == record.end() || !labels->is_object()) return "";
    auto label = labels->find(std::string(name));
    return label == labels->end() ? "" : std::string(base::trim_unicode_whitespace(field_text(*label)));
}

// Makes a label fit to show: "middle_aged" becomes "Middle Aged". "standard" in any case counts as
// no label and comes back empty.
std::string humanize_label(std::string_view text) {
    const std::string_view t = base::trim_unicode_whitespace(text);
    if (t.empty() || base::iequals_ascii(t, "standard")) return "";
    std::string out;
    std::size_t at = 0;
    // Runs while at <= size so that the last piece, which has no separator after it, is handled
    // too; `at` then becomes size + 1 and ends the loop. Empty pieces are skipped, so "a__b" gives
    // "A B" with one space.
    while (at <= t.size()) {
        std::size_t end = t.find_first_of("_ ", at);
        if (end == std::string_view::npos) end = t.size();
        const std::string_view piece = t.substr(at, end - at);
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += title_case_words(piece);
        }
        at = end + 1;
    }
    return out;
}

std::optional<VoiceRow> elevenlabs_voice_row(const base::OrderedJson& record, bool shared) {
    if (!record.is_object()) return std::nullopt;
    const std::string id = elevenlabs_field(record, "voice_id");
    std::string name = elevenlabs_field(record, "name");
    // The id must parse to exactly itself. A record holding a link or an id of another length
    // gives none, which also compares unequal, and the row is dropped.
    if (elevenlabs_voice_id(id) != id || name.empty()) return std::nullopt;
    VoiceRow row;
    std::string character;
    // Splits a name such as "Brian - Deep, Resonant" into "Brian" and "Deep, Resonant" at the
    // first " - ". The spaces are part of the match, so "Anne-Marie" stays whole.
    if (auto dash = name.find(" - "); dash != std::string::npos) {
        character = std::string(base::trim_unicode_whitespace(std::string_view(name).substr(dash + 3)));
        name = std::string(base::trim_unicode_whitespace(std::string_view(name).substr(0, dash)));
    }
    if (character.empty()) character = humanize_label(elevenlabs_field(record, "descriptive"));
    row.voice.id = id;
    row.voice.name = name;
    row.voice.character = character;
    row.voice.language = elevenlabs_field(record, "language");
    if (row.voice.language.empty()) {
        // contains() with a pointer is false for a missing member or an empty array, so at() is
        // reached just when the first entry really has a language.
        const auto pointer = base::OrderedJson::json_pointer("/verified_languages/0/language");
        if (record.contains(pointer) && record.at(pointer).is_string())
            row.voice.language = record.at(pointer).get<std::string>();
    }
    row.voice.accent = humanize_label(elevenlabs_field(record, "accent"));
    const std::string gender = base::ascii_lower(elevenlabs_field(record, "gender"));
    // Any other value, a missing one included, leaves the gender blank.
    row.voice.gender = gender == "male" ? "masculine" : gender == "female" ? "feminine" : "";
    row.voice.family = "Yours";
    row.voice.expressive = true;
    row.voice.added = true;
    if (auto preview = record.find("preview_url");
        preview != record.end() && preview->is_string() && preview->get<std::string>().starts_with("https://"))
        row.sample_url = preview->get<std::string>();
    if (shared) {
        // A negative or fractional count is not an unsigned number and leaves `uses` unset.
        if (auto uses = record.find("cloned_by_count"); uses != record.end() && uses->is_number_unsigned())
            row.uses = uses->get<std::uint64_t>();
    } else {
        row.author = "you";
    }
    row.description = elevenlabs_field(record, "description");
    return row;
}

}  // namespace quorvane::server
