#pragma once
// The transcription vendors (Deepgram, Fish Audio, ElevenLabs, OpenRouter,
// Venice) behind one interface, their model tables, and the checks a clip,
// a model and a language pass before any key is read or byte sent.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/net/client.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/providers/hearing_model.hpp"

namespace quorvane::server {

// Where a vendor's key lives: speech-keys.json, or the provider connection
// of providers.json.
enum class KeyHome : std::uint8_t { Speech, Providers };
std::string_view key_home_word(KeyHome home);  // "speech", "providers"
std::string_view key_page(KeyHome home);       // where the user adds the key

// Signed 16-bit little-endian PCM, channels interleaved, as the page sent it.
struct PcmClip {
    std::string_view pcm;
    std::uint32_t sample_rate = 16000;
    std::uint16_t channels = 1;
};

struct Heard {
    std::string text;
    std::optional<std::string> language;
    std::optional<float> seconds;
};

// A vendor failure is a quorvane::Error: Refused and KeyRejected answer 400,
// NoKey 409, Upstream (the vendor failed) 500, Unreachable (it could not be
// reached at all) 502.
inline Error hearing_refused(std::string m) { return {Error::Kind::Refused, std::move(m)}; }
inline Error hearing_key_rejected(std::string m) { return {Error::Kind::KeyRejected, std::move(m)}; }
inline Error hearing_failed(std::string m) { return {Error::Kind::Upstream, std::move(m)}; }
// "<vendor> unreachable: <why>".
inline Error hearing_unreachable(std::string_view vendor, std::string_view why) {
    return {Error::Kind::Unreachable, std::string(vendor) + " unreachable: " + std::string(why)};
}
// The transcription routes' exception to the one table (as the voice routes').
inline constexpr ReplyRule kHearingReplies[] = {
    ReplyRule::on(Error::Kind::NoKey, ApiErrorKind::Conflict),
};

class HearingVendor {
public:
    virtual ~HearingVendor() = default;
    virtual std::string_view id() const = 0;
    virtual std::string_view display_name() const = 0;
    virtual KeyHome key_home() const = 0;
    virtual std::span<const HearingModel> models() const = 0;
    virtual std::string_view default_model() const = 0;
    virtual bool takes_language() const = 0;
    // Blocks until the vendor answered. `key` is never blank. A failure never
    // quotes the key: a vendor that echoes it back has it replaced by "[key]".
    Result<Heard> transcribe(const net::HttpClient& client, const std::string& key, const PcmClip& clip,
                             const HearingModel& model, const std::optional<std::string>& language) const;

protected:
    virtual Result<Heard> transcribe_with(const net::HttpClient& client, const std::string& key, const PcmClip& clip,
                                          const HearingModel& model,
                                          const std::optional<std::string>& language) const = 0;
};

// deepgram, fish, elevenlabs, openrouter, venice.
std::span<const HearingVendor* const> hearing_vendors();
const HearingVendor* hearing_vendor_by_id(std::string_view id);

// The model asked for (trimmed, exact), else the default, else the first.
Result<HearingModel> pick_hearing_model(const HearingVendor& vendor, const std::optional<std::string>& wanted);
// "en-US" -> "en"; blank -> none; anything but 2-3 letters is refused.
Result<std::optional<std::string>> check_language_tag(const std::optional<std::string>& wanted);
// Rate 8000..48000, 1 or 2 channels, whole frames, 0.3..180 s.
Result<PcmClip> check_clip(std::string_view pcm, std::uint32_t sample_rate, std::uint16_t channels);
float clip_seconds(const PcmClip& clip);

// The query of the transcribe route.
struct TranscribeQuery {
    std::optional<std::string> model;
    std::optional<std::string> language;
};
void read_query(net::QueryReader& reader, TranscribeQuery& query);

}  // namespace quorvane::server
