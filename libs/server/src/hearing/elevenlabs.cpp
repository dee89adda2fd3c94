// ElevenLabs transcription: a multipart form on /v1/speech-to-text.
#include <array>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/hearing/client.hpp"
#include "quorvane/server/speech/vendors.hpp"
#include "wires.hpp"

namespace quorvane::server::hearing_detail {

namespace {

constexpr std::string_view kName = "ElevenLabs";

// Model ids are sent in the model_id field as they stand. The default named below has to match one
// of these rows exactly.
const std::array<HearingModel, 2> kModels{{
    {"scribe_v2", "Scribe v2",
     "ElevenLabs' transcription model: ninety-odd languages, detected on their own, strong on accents."},
    {"scribe_v1", "Scribe v1", "The previous Scribe."},
}};

// Its own reading of a refusal: `detail` as text or as an object's `message`;
// a 404 is a failure, not a refused clip.
Error elevenlabs_hearing_failure(int status, std::string_view body) {
    // Both {"detail":"Bad file"} and {"detail":{"message":"Bad file"}} give "Bad file". A detail
    // of another type, such as a list, leaves this empty for the fallbacks below.
    std::string message;
    if (auto json = base::parse_ordered_json_strict(body); json && json->is_object()) {
        if (auto d = json->find("detail"); d != json->end()) {
            if (d->is_string())
                message = d->get<std::string>();
            else if (d->is_object() && d->contains("message") && (*d)["message"].is_string())
                message = (*d)["message"].get<std::string>();
            // Trimming turns a blank detail into an empty one, so it falls through to the body
            // text.
            message = std::string(base::trim_unicode_whitespace(message));
        }
    }
    // For a detail that is a list, the reader sees the raw JSON, cut to 200 characters; for an
    // empty body, a text made from the status.
    if (message.empty()) message = std::string(base::truncate_chars(base::trim_unicode_whitespace(body), 200));
    if (message.empty()) message = vendor_status_text(status);
    return hearing_error_by_status(kName, status, message, false);
}

class ElevenLabsHearing final : public HearingVendor {
public:
    std::string_view id() const override { return "elevenlabs"; }
    std::string_view display_name() const override { return kName; }
    KeyHome key_home() const override { return KeyHome::Speech; }
    std::span<const HearingModel> models() const override { return kModels; }
    std::string_view default_model() const override { return "scribe_v2"; }
    bool takes_language() const override { return true; }
    Result<Heard> transcribe_with(const net::HttpClient&, const std::string& key, const PcmClip& clip,
                                  const HearingModel& model,
                                  const std::optional<std::string>& language) const override {
        // The address is settled first, so a failure here returns before the clip is copied into a
        // form.
        auto url = vendor_url("elevenlabs", "https://api.elevenlabs.io", kName, "/v1/speech-to-text");
        if (!url) return std::unexpected(std::move(url).error());
        MultipartForm form;
        form.add_text("model_id", model.id);
        form.add_file("file", "clip.wav", "audio/wav", wav_from_pcm(clip.pcm, clip.sample_rate, clip.channels));
        // Form fields carry text, so both switches go as the word false. Sending them outright
        // leaves neither to the service's default.
        form.add_text("tag_audio_events", "false");
        form.add_text("diarize", "false");
        // Without a language the field is left out altogether rather than sent empty, and the
        // service detects the language itself.
        if (language) form.add_text("language_code", *language);
        // Finishing consumes the form, so every field must be added before this line. The content
        // type and body belong together: the type names the boundary that separates the parts in
        // this very body.
        auto finished = std::move(form).finish();
        net::ClientRequest request;
        request.method = "POST";
        request.url = std::move(*url);
        request.headers.set("xi-api-key", key);
        request.headers.set("Content-Type", finished.content_type);
        request.body = std::move(finished.body);
        // Reads a flat object with text and language_code. Seconds stay unset, so the route falls
        // back to the clip's own length.
        return heard_from_answer(kName, send_clip(kName, key, request), elevenlabs_hearing_failure,
                                 [](const base::OrderedJson& json) -> Result<Heard> {
                                     Heard heard;
                                     heard.text = QV_TRY(text_or_empty(json, "text"));
                                     heard.language = QV_TRY(language_of(json, "language_code"));
                                     return heard;
                                 });
    }
};

}  // namespace

const HearingVendor& elevenlabs_hearing() {
    // One shared instance for the whole process, made on first use; the vendor list keeps a
    // pointer to it.
    static const ElevenLabsHearing vendor;
    return vendor;
}

}  // namespace quorvane::server::hearing_detail
