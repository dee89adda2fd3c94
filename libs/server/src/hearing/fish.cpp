// Fish Audio transcription: a multipart form on /v1/asr, the model in a header.
#include <array>

#include "quorvane/server/hearing/client.hpp"
#include "wires.hpp"

namespace quorvane::server::hearing_detail {

namespace {

constexpr std::string_view kName = "Fish Audio";

// With a single row, the default and the first model are the same. A second row would leave
// default_model as the deciding one.
const std::array<HearingModel, 1> kModels{{
    {"transcribe-1-pro", "Transcribe 1 Pro",
     "Fish Audio's transcription model: many languages, the language detected on its own."},
}};

class FishHearing final : public HearingVendor {
public:
    std::string_view id() const override { return "fish"; }
    std::string_view display_name() const override { return kName; }
    KeyHome key_home() const override { return KeyHome::Speech; }
    std::span<const HearingModel> models() const override { return kModels; }
    std::string_view default_model() const override { return "transcribe-1-pro"; }
    bool takes_language() const override { return true; }
    Result<Heard> transcribe_with(const net::HttpClient&, const std::string& key, const PcmClip& clip,
                                  const HearingModel& model,
                                  const std::optional<std::string>& language) const override {
        // Stops before any form is built if no address can be had for this vendor.
        auto url = vendor_url("fish", "https://api.fish.audio", kName, "/v1/asr");
        if (!url) return std::unexpected(std::move(url).error());
        MultipartForm form;
        form.add_file("audio", "clip.wav", "audio/wav", wav_from_pcm(clip.pcm, clip.sample_rate, clip.channels));
        // Just the text, duration and language are read from the answer below, so timestamps would
        // go unused.
        form.add_text("ignore_timestamps", "true");
        if (language) form.add_text("language", *language);
        // The form is used up here. Its content type has to travel with its own body, since it
        // holds the boundary between the parts.
        auto finished = std::move(form).finish();
        net::ClientRequest request;
        request.method = "POST";
        request.url = std::move(*url);
        request.headers.set("Authorization", "Bearer " + key);
        // The model travels as a request header, not as a form field, so a form without it is
        // complete.
        request.headers.set("model", model.id);
        request.headers.set("Content-Type", finished.content_type);
        request.body = std::move(finished.body);
        // Refusals go through the shared hearing_error_from_answer. The lambda is there to add the
        // vendor name, as the callback is given just a status and a body.
        return heard_from_answer(
            kName, send_clip(kName, key, request),
            [](int status, std::string_view body) { return hearing_error_from_answer(kName, status, body); },
            [](const base::OrderedJson& json) -> Result<Heard> {
                // Members are read in this order and the first one of a wrong type decides the
                // error. The language is sent as "language" but comes back as "language_code".
                Heard heard;
                heard.text = QV_TRY(text_or_empty(json, "text"));
                heard.seconds = QV_TRY(seconds_of(json, "duration"));
                heard.language = QV_TRY(language_of(json, "language_code"));
                return heard;
            });
    }
};

}  // namespace

const HearingVendor& fish_hearing() {
    // Lives from the first call to the end of the program, which the pointer held in
    // hearing_vendors relies on.
    static const FishHearing vendor;
    return vendor;
}

}  // namespace quorvane::server::hearing_detail
