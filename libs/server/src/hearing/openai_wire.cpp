// OpenRouter and Venice: the OpenAI audio-transcription form on
// /api/v1/audio/transcriptions, keys from providers.json.
#include <array>

#include "quorvane/server/hearing/client.hpp"
#include "wires.hpp"

namespace quorvane::server::hearing_detail {

namespace {

// Holds what differs between services that share this request form. The views own nothing, so they
// must point at text that lasts, as the literals used at the bottom do.
struct OpenAiWire {
    std::string_view kind;
    std::string_view name;
    std::string_view builtin_host;
    // Feeds both takes_language, which the list shows and the route obeys, and the form itself, so
    // the two cannot disagree.
    bool sends_language;
};

Result<Heard> openai_wire_transcribe(const OpenAiWire& wire, const std::string& key, const PcmClip& clip,
                                     const HearingModel& model, const std::optional<std::string>& language) {
    // The failure lambda below captures this by reference, so it has to live until
    // heard_from_answer returns, as a local here does.
    const std::string name(wire.name);
    auto url = vendor_url(wire.kind, wire.builtin_host, name, "/api/v1/audio/transcriptions");
    if (!url) return std::unexpected(std::move(url).error());
    MultipartForm form;
    form.add_file("file", "clip.wav", "audio/wav", wav_from_pcm(clip.pcm, clip.sample_rate, clip.channels));
    form.add_text("model", model.id);
    form.add_text("response_format", "json");
    // The flag is tested here too, so a caller that passes a language without asking
    // takes_language first still sends none to a service that does not take it.
    if (wire.sends_language && language) form.add_text("language", *language);
    // No field can be added after this. The content type must be the one made with this body, as
    // it names the boundary between the parts.
    auto finished = std::move(form).finish();
    net::ClientRequest request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers.set("Authorization", "Bearer " + key);
    request.headers.set("Content-Type", finished.content_type);
    request.body = std::move(finished.body);
    return heard_from_answer(
        name, send_clip(name, key, request),
        [&](int status, std::string_view body) { return hearing_error_from_answer(name, status, body); },
        [](const base::OrderedJson& json) -> Result<Heard> {
            Heard heard;
            heard.text = QV_TRY(text_or_empty(json, "text"));
            heard.language = QV_TRY(language_of(json, "language"));
            heard.seconds = QV_TRY(seconds_of(json, "duration"));
            // The length may come from either of two places, and the top-level duration wins.
            // {"text":"hi","usage":{"seconds":3}} gives 3 seconds; with "duration":2.5 added it
            // gives 2.5. The usage value is parsed in both cases, so a wrong type there fails the
            // answer even when duration is known.
            if (const auto* usage = base::present_member(json, "usage")) {
                if (!usage->is_object())
                    return std::unexpected(base::member_type_error(*usage, "struct Usage", "usage"));
                auto used = QV_TRY(seconds_of(*usage, "seconds"));
                if (!heard.seconds) heard.seconds = used;
            }
            return heard;
        });
}

// The part before the slash belongs to the id and is sent along with it. Ids hold for one vendor
// alone: this table has elevenlabs/scribe-v2 where ElevenLabs itself is asked for scribe_v2.
const std::array<HearingModel, 8> kOpenRouterModels{{
    {"openai/whisper-large-v3-turbo", "Whisper large v3 turbo", "Fast and cheap, 99 languages."},
    {"openai/whisper-large-v3", "Whisper large v3", "The full Whisper: a little more accurate, slower."},
    {"elevenlabs/scribe-v2", "ElevenLabs Scribe v2", "Ninety-odd languages, strong on accents."},
    {"deepgram/nova-3", "Deepgram Nova-3", "Deepgram's general model, punctuated and formatted."},
    {"microsoft/mai-transcribe-2", "Microsoft MAI Transcribe 2",
     "Sixty languages; ranked first on FLEURS by the vendor."},
    {"openai/gpt-4o-transcribe", "GPT-4o Transcribe", "OpenAI's model-based transcription, billed by tokens."},
    {"x-ai/grok-stt-1.0", "Grok STT", "xAI's transcription, twenty-five languages."},
    {"fish-audio/transcribe-1-pro", "Fish Audio Transcribe 1 Pro", "Fish Audio's transcription through the router."},
}};

// Some ids also appear in the OpenRouter table, but each vendor is searched in its own table, so
// the rows can differ in name and description.
const std::array<HearingModel, 5> kVeniceModels{{
    {"stt-xai-v1", "Grok STT (xAI)", "xAI's transcription, twenty-five languages, word timestamps."},
    {"elevenlabs/scribe-v2", "ElevenLabs Scribe v2", "Ninety-odd languages, strong on accents."},
    {"openai/whisper-large-v3", "Whisper large v3", "OpenAI's open model, 99 languages."},
    {"fal-ai/wizper", "Wizper", "A fast Whisper variant."},
    {"nvidia/parakeet-tdt-0.6b-v3", "NVIDIA Parakeet TDT 0.6B v3",
     "A small, quick model for twenty-five European languages."},
}};

// One class serves both services, told apart by the values given to the constructor. It keeps
// views of the model table and the default id, not copies, so both must outlive it; the constant
// tables and literals below do.
class OpenAiHearing final : public HearingVendor {
public:
    OpenAiHearing(OpenAiWire wire, std::span<const HearingModel> models, std::string_view default_model)
        : wire_(wire), models_(models), default_model_(default_model) {}
    std::string_view id() const override { return wire_.kind; }
    std::string_view display_name() const override { return wire_.name; }
    // Sends hearing_key to the provider connections instead of the speech keys, and list_hearing
    // does the same for the key hint.
    KeyHome key_home() const override { return KeyHome::Providers; }
    std::span<const HearingModel> models() const override { return models_; }
    std::string_view default_model() const override { return default_model_; }
    bool takes_language() const override { return wire_.sends_language; }
    Result<Heard> transcribe_with(const net::HttpClient&, const std::string& key, const PcmClip& clip,
                                  const HearingModel& model,
                                  const std::optional<std::string>& language) const override {
        return openai_wire_transcribe(wire_, key, clip, model, language);
    }

private:
    OpenAiWire wire_;
    std::span<const HearingModel> models_;
    std::string_view default_model_;
};

}  // namespace

const HearingVendor& openrouter_hearing() {
    // The default repeats the id of the first row. If the two drift apart, pick_hearing_model
    // still goes by this one as long as it is in the table.
    static const OpenAiHearing vendor({"openrouter", "OpenRouter", "https://openrouter.ai", true}, kOpenRouterModels,
                                      "openai/whisper-large-v3-turbo");
    return vendor;
}

const HearingVendor& venice_hearing() {
    // The false means Venice is sent no language: the route drops a valid tag before the call, and
    // the answer may still name the language heard.
    static const OpenAiHearing vendor({"venice", "Venice", "https://api.venice.ai", false}, kVeniceModels,
                                      "stt-xai-v1");
    return vendor;
}

}  // namespace quorvane::server::hearing_detail
