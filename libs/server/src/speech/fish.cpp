/*
 * Turns text into streamed speech, and typed text into voice rows, through the Fish Audio API.
 * Speech posts a JSON body and leaves the stream to the shared HTTP speech code; a look-up makes
 * one GET, of a single model by id or of a title search, and converts the records with
 * fish_voice_row. Speech needs a key, a look-up does not. Refusals on both paths are worded by
 * fish_speech_failure, which masks the key in the vendor's text. The helpers at the end do no
 * network work; title_case_words also serves the ElevenLabs rows.
 */
#include "quorvane/server/speech/fish.hpp"

#include <array>
#include <cctype>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "audio_pipe.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"

namespace quorvane::server {

namespace {

using base::OrderedJson;

constexpr std::string_view kBuiltinHost = "https://api.fish.audio";
// Used for wording messages to the user; requests go to the API host above.
constexpr std::string_view kWebDomain = "fish.audio";
// Travels in a `model` header of the speech request, not in its JSON body.
constexpr std::string_view kSpeechModel = "s2.1-pro-free";

// The first row has two more duties: it is the default voice and the voice that check_key_with
// speaks with. Moving another row to the front changes both.
constexpr std::array<BuiltinVoice, 5> kStarterVoices{{
    {"575cf6bd62dc413d9fa3c50532e956a4", "Elowen", "en", "British", "feminine", "Warm, Calm, Storyteller", "Library",
     true},
    {"8ef4a238714b45718ce04243307c57a7", "Marcus", "en", "", "masculine", "Deep, Confident, Narrator", "Library", true},
    {"b545c585f631496c914815291da4e893", "Ivy", "en", "", "feminine", "Bright, Friendly, Young", "Library", true},
    {"802e3bc2b27e49c2995d23ef70e6ac89", "Theo", "en", "", "masculine", "Relaxed, Casual", "Library", true},
    {"e58b0d7efca34eb38d5c4985e378abcb", "Nova", "en", "", "feminine", "", "Library", true},
}};

constexpr std::string_view kTextGuide =
    "Square-bracket cues are read as direction, never as words: an emotion at the start of a sentence ([happy], "
    "[sad], [calm], [excited], [nervous], [confident], [surprised], [sarcastic], [curious], [relaxed] and the like), "
    "a tone anywhere ([whispering], [shouting], [soft tone], [emphasis], [in a hurry tone]), a sound anywhere "
    "([laughing], [chuckling], [sighing], [gasping], [yawning], [clear throat]), and a pause ([break], "
    "[long-break]). Any short description in brackets is read as direction too ([laughing nervously], [whispers "
    "sweetly]). At most three cues in one sentence. Parentheses are NOT cues: (laughing) is read aloud as a word. A "
    "comma or a period is a short pause, an ellipsis (...) a longer one. Write numbers and names as they are said.";

// Matched against a whole tag already lowered, so entries must be in lower case. "British" is an
// accent, while "british accent" matches nothing here and ends up among the character words.
constexpr std::array<std::string_view, 11> kAccentWords{"irish",      "welsh",       "indian",       "british",
                                                        "english",    "american",    "canadian",     "scottish",
                                                        "australian", "new zealand", "south african"};
// Tags kept out of the character text because they state age or sex. "male" and "female" are read
// for the gender separately; the others are dropped.
constexpr std::array<std::string_view, 8> kProfileWords{"old",   "male",  "female",      "young",
                                                        "adult", "child", "middle-aged", "middle aged"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    for (auto w : words)
        if (w == word) return true;
    return false;
}

const net::HttpClient& fish_http_client() {
    static const net::HttpClient client(speech_detail::streaming_speech_options());
    return client;
}

Error unreachable(const Error& error) { return speech_unreachable("Fish Audio", error.message); }

Result<std::string> fish_url(std::string_view path) {
    return QV_TRY(provider_api_host("fish", kBuiltinHost)) + std::string(path);
}

// Rises with the dial, from 0.3 at -2 and below, through 0.7 at 0, to 1.0 at 2 and above. Levels
// outside the range are held at the ends.
float temperature_of(std::int8_t level) {
    if (level <= -2) return 0.3f;
    if (level == -1) return 0.5f;
    if (level == 0) return 0.7f;
    if (level == 1) return 0.85f;
    return 1.0f;
}

// A missing member and one that is not a string both give an empty string, so callers test for
// emptiness alone. The text is not trimmed here.
std::string text_member(const OrderedJson& object, std::string_view name) {
    auto it = object.find(std::string(name));
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_whitespace(text)); }

// Speaks an already chosen voice: the body, the request and the stream.
Result<SpeechAudio> speak_pick(const std::string& key, const VoicePick& pick) {
    // Checked before the URL is built, so a key that cannot go into a header ends here with no
    // request made.
    if (!header_can_carry(key)) return std::unexpected(speech_key_rejected(std::string(kUnsendableKeySentence)));
    auto url = fish_url("/v1/tts");
    if (!url) return std::unexpected(unreachable(url.error()));
    OrderedJson body{{"text", pick.text},    {"reference_id", pick.voice.id}, {"format", "pcm"},
                     {"sample_rate", 24000}, {"latency", "balanced"},         {"normalize", true}};
    // `prosody` and `temperature` are added just when their dial was set; otherwise the members
    // are absent, not null or zero.
    if (pick.speed) body["prosody"] = OrderedJson{{"speed", static_cast<double>(*pick.speed)}};
    if (pick.expressivity) body["temperature"] = static_cast<double>(temperature_of(*pick.expressivity));
    net::ClientRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers.set("Authorization", "Bearer " + key);
    request.headers.set("model", std::string(kSpeechModel));
    request.headers.set("Content-Type", "application/json");
    request.body = body.dump();
    speech_detail::HttpSpeechWords words;
    words.closed_early = "Fish Audio closed before any audio.";
    words.unreachable = unreachable;
    words.stream_failed = [](const Error& e) { return speech_failed("Fish Audio stream failed: " + e.message); };
    // The key is captured by value, so the callback does not depend on the caller's string still
    // being alive when a refusal arrives. fish_speech_failure needs it for masking.
    words.refusal = [key](int status, const std::string& text) { return fish_speech_failure(status, text, key); };
    return speech_detail::speak_over_http(fish_http_client(), std::move(request), std::move(words));
}

// Fetches one JSON answer for a look-up. Without a key the request goes out with no Authorization
// header; with one, the key must first pass the header test. Unlike the ElevenLabs look-up, a 404
// is an error here and not an empty result, since no second list is tried.
Result<OrderedJson> fish_get_json(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query,
                                  const std::optional<std::string>& key) {
    auto url = fish_url(path);
    if (!url) return std::unexpected(unreachable(url.error()));
    std::string target = std::move(*url);
    char joint = '?';
    for (const auto& [name, value] : query) {
        target += joint + name + "=" + boost::urls::encode(value, boost::urls::unreserved_chars);
        joint = '&';
    }
    if (key && !header_can_carry(*key))
        return std::unexpected(speech_key_rejected(std::string(kUnsendableKeySentence)));
    auto request = net::ClientRequest::get(std::move(target));
    if (key) request.headers.set("Authorization", "Bearer " + *key);
    auto answer = fish_http_client().send(request);
    if (!answer) return std::unexpected(unreachable(answer.error()));
    if (answer->status == 404) return std::unexpected(speech_refused("Fish Audio has no voice with that id."));
    // The key goes along to be masked in the vendor's words; an empty string stands in when there
    // is none.
    if (!answer->ok())
        return std::unexpected(fish_speech_failure(answer->status, answer->body, key.value_or(std::string())));
    auto json = base::parse_ordered_json(answer->body);
    if (!json) return std::unexpected(speech_failed("Fish Audio answered unreadably: " + json.error().message));
    return std::move(*json);
}

// Offers starter voices in place of a built-in table, and keeps no state, so one shared instance
// is enough.
class FishSpeech final : public SpeechVendor {
public:
    std::string_view id() const override { return "fish"; }
    std::string_view display_name() const override { return "Fish Audio"; }
    std::span<const BuiltinVoice> builtin_voices() const override { return {}; }
    std::string_view default_voice() const override { return kStarterVoices[0].id; }
    std::span<const BuiltinVoice> starter_voices() const override { return kStarterVoices; }
    bool finds_voices() const override { return true; }
    std::string_view added_family() const override { return "Library"; }
    SpeedRange speed_range() const override { return {0.5f, 2.0f, 1.0f}; }
    std::optional<ExpressivityDial> expressivity() const override { return kSharedDial; }
    std::uint32_t max_chars() const override { return 2000; }
    std::string_view text_guide() const override { return kTextGuide; }

    Result<SpeechAudio> speak_with(const net::HttpClient&, const std::string& key,
                                   const SpeakRequest& request) const override {
        auto pick = speech_pick_voice(*this, request);
        if (!pick) return std::unexpected(std::move(pick).error());
        return speak_pick(key, *pick);
    }

    Result<void> check_key_with(const net::HttpClient&, const std::string& key) const override {
        // The pick is put together by hand from the first starter row and skips speech_pick_voice.
        // Both dials stay empty, so the request carries just the fixed members, the text and the
        // voice.
        VoicePick pick{voice_info_of(kStarterVoices[0], true), std::nullopt, "Ready.", std::nullopt};
        auto audio = speak_pick(key, pick);
        if (!audio) return std::unexpected(std::move(audio).error());
        return drain_speech_audio(std::move(*audio));
    }

    Result<std::vector<VoiceRow>> find_voices_with(const net::HttpClient&, const std::optional<std::string>& key,
                                                   std::string_view query) const override {
        const std::string text = trimmed(query);
        if (text.empty())
            return std::unexpected(
                speech_refused("Type a voice name, or paste its id or " + std::string(kWebDomain) + " link."));
        // Text that reads as an id is final: if the look-up fails or the model cannot speak, the
        // caller gets an error, and no title search follows.
        if (auto id = fish_model_id(text)) {
            auto model = fish_get_json("/model/" + *id, {}, key);
            if (!model) return std::unexpected(std::move(model).error());
            auto row = fish_voice_row(*model);
            if (!row)
                return std::unexpected(speech_refused("That Fish Audio model is not a voice that can speak yet."));
            return std::vector<VoiceRow>{std::move(*row)};
        }
        auto page = fish_get_json("/model", {{"title", text}, {"page_size", "10"}}, key);
        if (!page) return std::unexpected(std::move(page).error());
        std::vector<VoiceRow> rows;
        // An answer without an `items` array counts as no matches, not as a failure. Below,
        // records that are not usable voices are skipped without counting towards the ten.
        auto items = page->find("items");
        if (items == page->end() || !items->is_array()) return rows;
        for (const auto& model : *items) {
            if (auto row = fish_voice_row(model)) rows.push_back(std::move(*row));
            if (rows.size() == 10) break;
        }
        return rows;
    }
};

}  // namespace

const SpeechVendor& fish_speech() {
    static const FishSpeech vendor;
    return vendor;
}

// Keeps two-byte samples whole when the network cuts the stream at odd places. Chunks of 3, 2 and
// 1 bytes, "ABC", "DE" and "F", come out as "AB", "CD" and "EF". The caller must use one PcmCarry
// per stream and pass the chunks in order, or a held byte would be joined to the wrong sample.
std::string align_pcm_chunk(PcmCarry& carry, std::string_view chunk) {
    std::string out;
    if (carry.held) {
        out.reserve(chunk.size() + 1);
        out.push_back(carry.byte);
        out.append(chunk);
        // Must be cleared before the odd-length test below, which may set it again. With a byte
        // held and an empty chunk, that byte is taken out, found odd, and held once more, and the
        // result is empty.
        carry.held = false;
    } else {
        out.assign(chunk);
    }
    if (out.size() % 2 == 1) {
        carry.held = true;
        carry.byte = out.back();
        out.pop_back();
    }
    return out;
}

// Prefers the vendor's `message`, with a differing `reason` in brackets: "Bad input" and "too
// long" give "Bad input (too long)". A `reason` without a `message` is not used by itself; the raw
// body, cut to 200 characters, stands in, and then the status text.
Error fish_speech_failure(int status, std::string_view body, std::string_view key) {
    std::string detail;
    if (auto error = base::parse_ordered_json_strict(body); error && error->is_object()) {
        const auto message = text_member(*error, "message");
        const auto reason = text_member(*error, "reason");
        const std::string m = trimmed(message);
        if (!m.empty()) {
            detail = m;
            const std::string r = trimmed(reason);
            if (!r.empty() && r != m) detail += " (" + r + ")";
        }
    }
    if (detail.empty()) detail = std::string(base::truncate_chars(base::trim_unicode_whitespace(body), 200));
    if (detail.empty()) detail = vendor_status_text(status);
    // The vendor's words may quote the key, cut short where they end: masked
    // here, before a hint follows them and hides the cut from the masking of
    // the whole message.
    detail = base::without_secret(std::move(detail), key);
    // A second pass for the trimmed key: if the key was given with spaces around it, the vendor
    // may quote it without them, and the first pass would not match.
    detail = base::without_secret(std::move(detail), base::trim_unicode_whitespace(key));
    switch (status) {
        case 400:
        case 413:
        case 422: return speech_refused("Fish Audio refused the speech: " + detail);
        case 401:
        case 403: return speech_key_rejected("Fish Audio rejected the key: " + detail);
        case 402:
            return speech_refused("Fish Audio refused: " + detail +
                                  " Its API credit is separate from the website plan; it is added at " +
                                  std::string(kWebDomain) + "/app/developers.");
        default: break;
    }
    return speech_failed("Fish Audio speech failed (" + vendor_status_text(status) + "): " + detail);
}

// Reduces an id or a link to its last path segment, lowers it and accepts exactly 32 hex digits.
// Upper-case input is therefore accepted and comes back in lower case.
std::optional<std::string> fish_model_id(std::string_view text) {
    std::string_view rest = base::trim_unicode_whitespace(text);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    // Trailing slashes are already gone, otherwise the last segment would be empty. Cutting at "?"
    // or "#" afterwards turns a segment such as "<id>?tab=1" into the id alone.
    if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string id = base::ascii_lower(rest);
    if (id.size() != 32) return std::nullopt;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return id;
}

// Raises the first character of each space-separated word and leaves the rest alone: "new zealand"
// becomes "New Zealand", "laid-back" becomes "Laid-back" and "ASMR" is unchanged. Spaces are
// copied one for one, so runs of them survive.
std::string title_case_words(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t space = text.find(' ', at);
        const std::string_view word =
            text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
        if (!word.empty()) {
            char32_t c = 0;
            // The first character may take several bytes, as in "élan", and has to be raised as a
            // whole. A length of 0 means no valid sequence, and a single byte is taken instead.
            std::size_t len = base::utf8_sequence_at(word, 0, c);
            if (len == 0) len = 1;
            out += base::to_upper(word.substr(0, len));
            out += word.substr(len);
        }
        if (space == std::string_view::npos) break;
        out += ' ';
        at = space + 1;
    }
    return out;
}

// Builds a row from one model record, or gives none for a record that is not a trained speech
// model or lacks a valid id or a title. The other fields are optional and stay blank when missing
// or of the wrong type.
std::optional<VoiceRow> fish_voice_row(const OrderedJson& model) {
    if (!model.is_object()) return std::nullopt;
    if (trimmed(text_member(model, "type")) != "tts" || trimmed(text_member(model, "state")) != "trained")
        return std::nullopt;
    const std::string id = trimmed(text_member(model, "_id"));
    const std::string title = trimmed(text_member(model, "title"));
    // fish_model_id serves as a test here; the row keeps the id as the record spells it.
    if (!fish_model_id(id) || title.empty()) return std::nullopt;

    VoiceRow row;
    row.voice.id = id;
    row.voice.name = title;
    if (auto languages = model.find("languages");
        languages != model.end() && languages->is_array() && !languages->empty() && languages->front().is_string())
        row.voice.language = languages->front().get<std::string>();
    std::vector<std::string> tags;
    if (auto list = model.find("tags"); list != model.end() && list->is_array()) {
        for (const auto& tag : *list) {
            if (!tag.is_string()) continue;
            std::string t = trimmed(tag.get<std::string>());
            if (!t.empty()) tags.push_back(std::move(t));
        }
    }
    // "female" is looked for first and "male" just when it was not found, so a voice tagged with
    // both comes out feminine whatever the order of the tags.
    for (const auto& tag : tags)
        if (base::iequals_ascii(tag, "female")) row.voice.gender = "feminine";
    if (row.voice.gender.empty())
        for (const auto& tag : tags)
            if (base::iequals_ascii(tag, "male")) row.voice.gender = "masculine";
    std::vector<std::string> character;
    // Sorts the tags into accent and character. "British", "Male", "Deep", "calm", "Irish" give
    // the accent "British" and the character "Deep, Calm": the first accent wins, and later accent
    // words are dropped, not moved to the character. At most five character words are kept.
    for (const auto& tag : tags) {
        const std::string lower = base::to_lower(tag);
        if (row.voice.accent.empty() && is_one_of(lower, kAccentWords)) row.voice.accent = title_case_words(lower);
        // Uses the tag as written, not the lowered copy, so capitals inside a word survive.
        if (!is_one_of(lower, kAccentWords) && !is_one_of(lower, kProfileWords) && character.size() < 5)
            character.push_back(title_case_words(tag));
    }
    for (const auto& word : character) row.voice.character += (row.voice.character.empty() ? "" : ", ") + word;
    row.voice.family = "Library";
    row.voice.expressive = true;
    row.voice.added = true;
    if (auto author = model.find("author"); author != model.end() && author->is_object())
        row.author = trimmed(text_member(*author, "nickname"));
    if (auto uses = model.find("task_count"); uses != model.end() && uses->is_number_unsigned())
        row.uses = uses->get<std::uint64_t>();
    // Looks at the first sample alone; if its audio is not an https address, sample_url stays
    // unset and later samples are not tried.
    if (auto samples = model.find("samples");
        samples != model.end() && samples->is_array() && !samples->empty() && samples->front().is_object()) {
        const std::string audio = text_member(samples->front(), "audio");
        if (audio.starts_with("https://")) row.sample_url = audio;
    }
    row.description = trimmed(text_member(model, "description"));
    return row;
}

}  // namespace quorvane::server
