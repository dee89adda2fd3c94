#include "quorvane/server/speech/deepgram.hpp"

#include "deepgram_voices.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kTextGuide =
    "A comma or a period is a very short pause; an ellipsis (...) a longer one, and more dots in groups of three "
    "stretch it; dots with spaces between them (. . .) make a silent pause. The fillers \"um\" and \"uh\" are spoken "
    "as fillers, so one at a thoughtful moment sounds natural and three sound broken. Write numbers and names as "
    "they are said (\"twelve hundred and thirty-five\"). Flux voices also read an inline pause marker, {pause:1s}, "
    "from 500ms to 3s in 100ms steps, at most eight in one line; Aura-2 voices do not. There are NO tags for "
    "laughing, sighing or whispering at this vendor: words in brackets are read aloud as words.";

SpeechError not_yet() { return SpeechError::failed("Deepgram speech is not available in this version yet."); }

class DeepgramSpeech final : public SpeechVendor {
public:
    std::string_view id() const override { return "deepgram"; }
    std::string_view display_name() const override { return "Deepgram"; }
    std::span<const BuiltinVoice> builtin_voices() const override { return speech_detail::kDeepgramVoices; }
    std::string_view default_voice() const override { return "flux-haley-en"; }
    std::span<const BuiltinVoice> starter_voices() const override { return {}; }
    bool finds_voices() const override { return false; }
    std::string_view added_family() const override { return "Added"; }
    SpeedRange speed_range() const override { return {0.7f, 1.5f, 1.0f}; }
    std::optional<ExpressivityDial> expressivity() const override { return kSharedDial; }
    std::uint32_t max_chars() const override { return 2000; }
    std::string_view text_guide() const override { return kTextGuide; }
    SpeechResult<std::vector<VoiceRow>> find_voices(const net::HttpClient&, const std::optional<std::string>&,
                                                    std::string_view) const override {
        return std::unexpected(SpeechError::refused("Deepgram voices cannot be added yet."));
    }
    SpeechResult<void> check_key(const net::HttpClient&, const std::string&) const override {
        return std::unexpected(not_yet());
    }
    SpeechResult<SpeechAudio> speak(const net::HttpClient&, const std::string&,
                                    const SpeakRequest& request) const override {
        auto pick = speech_pick_voice(*this, request);
        if (!pick) return std::unexpected(std::move(pick).error());
        return std::unexpected(not_yet());
    }
};

}  // namespace

const SpeechVendor& deepgram_speech() {
    static const DeepgramSpeech vendor;
    return vendor;
}

}  // namespace quorvane::server
