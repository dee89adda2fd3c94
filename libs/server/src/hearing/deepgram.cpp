// Deepgram transcription: the WAV file as the body of POST /v1/listen.
#include <array>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/hearing/client.hpp"
#include "quorvane/server/speech/vendors.hpp"
#include "wires.hpp"

namespace quorvane::server::hearing_detail {

namespace {

constexpr std::string_view kName = "Deepgram";

// The ids go to Deepgram as written and are matched exactly by pick_hearing_model. default_model
// below must name one of them, or the first row is taken instead.
const std::array<HearingModel, 2> kModels{{
    {"nova-3", "Nova-3",
     "The newest general model: English and ten more languages, punctuated and formatted on its own."},
    {"nova-2", "Nova-2", "The previous general model, with more languages than Nova-3."},
}};

// `message`, else `err_msg` (a blank message does not fall back), else the
// body, else the status; 404 and 5xx are failures.
Error deepgram_hearing_failure(int status, std::string_view body) {
    // A body of {"message":"  ","err_msg":"x"} makes the blank message the candidate, which trims
    // to nothing. The detail then becomes the raw JSON text, not "x".
    std::string detail;
    if (auto json = base::parse_ordered_json_strict(body); json && json->is_object()) {
        std::optional<std::string> candidate;
        if (auto m = json->find("message"); m != json->end() && m->is_string())
            candidate = m->get<std::string>();
        else if (auto e = json->find("err_msg"); e != json->end() && e->is_string())
            candidate = e->get<std::string>();
        if (candidate) detail = std::string(base::trim_unicode_whitespace(*candidate));
    }
    // Reached when the body is not a JSON object, has neither member as a string, or held a blank
    // one. Trimming comes before the cut so that leading whitespace does not use up the 200
    // characters.
    if (detail.empty()) detail = std::string(base::truncate_chars(base::trim_unicode_whitespace(body), 200));
    if (detail.empty()) detail = vendor_status_text(status);
    return hearing_error_by_status(kName, status, detail, false);
}

// results.channels[0].alternatives[0].transcript, detected_language, metadata.duration.
Result<Heard> read_answer(const base::OrderedJson& answer) {
    // A level that is absent leaves its fields at their defaults and is no error, so an answer
    // without channels gives empty text. A level of the wrong type ends the reading with an error
    // that names the member.
    Heard heard;
    if (const auto* results = base::present_member(answer, "results")) {
        if (!results->is_object())
            return std::unexpected(base::member_type_error(*results, "struct Results", "results"));
        if (const auto* channels = base::present_member(*results, "channels")) {
            if (!channels->is_array())
                return std::unexpected(base::member_type_error(*channels, "a sequence", "channels"));
            if (!channels->empty()) {
                // One transcript is returned per clip, so a stereo answer with two channels still
                // yields the text of the first one alone.
                const auto& channel = channels->front();
                if (!channel.is_object()) return std::unexpected(base::invalid_type(channel, "struct Channel"));
                if (const auto* alternatives = base::present_member(channel, "alternatives")) {
                    if (!alternatives->is_array())
                        return std::unexpected(base::member_type_error(*alternatives, "a sequence", "alternatives"));
                    if (!alternatives->empty()) {
                        if (!alternatives->front().is_object())
                            return std::unexpected(base::invalid_type(alternatives->front(), "struct Alternative"));
                        heard.text = QV_TRY(text_or_empty(alternatives->front(), "transcript"));
                    }
                }
                // The language sits on the channel, beside the alternatives, so it is read even
                // when the list of alternatives is empty.
                heard.language = QV_TRY(language_of(channel, "detected_language"));
            }
        }
    }
    if (const auto* metadata = base::present_member(answer, "metadata")) {
        if (!metadata->is_object())
            return std::unexpected(base::member_type_error(*metadata, "struct Metadata", "metadata"));
        // Left unset when Deepgram gives no duration; the transcribe route then reports the length
        // it worked out from the clip.
        heard.seconds = QV_TRY(seconds_of(*metadata, "duration"));
    }
    return heard;
}

class DeepgramHearing final : public HearingVendor {
public:
    std::string_view id() const override { return "deepgram"; }
    std::string_view display_name() const override { return kName; }
    KeyHome key_home() const override { return KeyHome::Speech; }
    std::span<const HearingModel> models() const override { return kModels; }
    std::string_view default_model() const override { return "nova-3"; }
    bool takes_language() const override { return true; }
    // Reached through HearingVendor::transcribe, which cleans errors of the key. The caller has
    // already checked the clip, picked the model and reduced the language to its short code.
    Result<Heard> transcribe_with(const net::HttpClient&, const std::string& key, const PcmClip& clip,
                                  const HearingModel& model,
                                  const std::optional<std::string>& language) const override {
        // Nova-3 with "en" gives /v1/listen?model=nova-3&smart_format=true&language=en, and
        // without a language the path ends in &detect_language=true. Neither value is escaped:
        // model ids come from the table above and the language is two or three lowercase letters,
        // so a new id must stay within characters a query can hold.
        std::string path = "/v1/listen?model=" + model.id + "&smart_format=true";
        path += language ? "&language=" + *language : std::string("&detect_language=true");
        auto url = vendor_url("deepgram", "https://api.deepgram.com", kName, path);
        if (!url) return std::unexpected(std::move(url).error());
        net::ClientRequest request;
        request.method = "POST";
        request.url = std::move(*url);
        request.headers.set("Authorization", "Token " + key);
        request.headers.set("Content-Type", "audio/wav");
        // The clip is bare samples. The WAV header put in front of them carries the rate and
        // channel count, which appear nowhere else in this request.
        request.body = wav_from_pcm(clip.pcm, clip.sample_rate, clip.channels);
        // The Result of send_clip is handed over unopened together with two readers: one turns a
        // status and body into an error, the other turns parsed JSON into a Heard.
        return heard_from_answer(kName, send_clip(kName, key, request), deepgram_hearing_failure, read_answer);
    }
};

}  // namespace

const HearingVendor& deepgram_hearing() {
    // Built on the first call and kept until the program ends. hearing_vendors stores its address,
    // so it must remain one lasting object, and it holds no state that requests could disturb.
    static const DeepgramHearing vendor;
    return vendor;
}

}  // namespace quorvane::server::hearing_detail
