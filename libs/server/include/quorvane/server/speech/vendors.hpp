#pragma once
// The speech vendors (Deepgram, Fish Audio, ElevenLabs) behind one
// interface, the records the speech routes pass around, the checks every
// speak request passes before a vendor is called, and the streamed audio a
// speak hands back.
//
// Every vendor operation blocks (handlers run on the blocking pool). A speak
// returns once the first audio is in hand; the rest is read from
// SpeechAudio::chunks, which owns the vendor's connection: stop() or dropping
// the last reference closes it at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/header_values.hpp"

namespace quorvane::server {

// ---- voices ------------------------------------------------------------------
// One row of a vendor's fixed voice tables.
struct BuiltinVoice {
    std::string_view id, name, language, accent, gender, character, family;
    bool expressive = false;
};

// A voice as the routes answer it and as a speak uses it.
struct VoiceInfo {
    std::string id, name, language, accent, gender, character, family;
    bool expressive = false;  // follows the expressivity dial
    bool added = false;       // the user's (or a starter) voice, not a built-in one
    bool operator==(const VoiceInfo&) const = default;
};
// The nine members in declaration order.
void to_json(base::OrderedJson& out, const VoiceInfo& voice);
VoiceInfo voice_info_of(const BuiltinVoice& row, bool added);

// One voice the user added to a vendor, kept on the account service.
struct AddedVoice {
    std::string provider, voice_id, name, language, accent, gender, character;
    bool operator==(const AddedVoice&) const = default;
    // provider, voice_id and name required; the other four may be absent
    // (empty); none may be null; a repeated member refuses the record.
    static Result<AddedVoice> from_json(const base::OrderedJson& value);
};
void to_json(base::OrderedJson& out, const AddedVoice& voice);

// One row of a vendor's voice search.
struct VoiceRow {
    VoiceInfo voice;
    std::string author;
    std::uint64_t uses = 0;
    std::optional<std::string> sample_url;
    std::string description;
};
void to_json(base::OrderedJson& out, const VoiceRow& row);

struct SpeedRange {
    float min = 1, max = 1, fallback = 1;  // "default" on the wire
};
struct ExpressivityDial {
    std::int8_t min = -2, max = 2, fallback = 0;
};
// The dial every expressive vendor shares.
inline constexpr ExpressivityDial kSharedDial{-2, 2, 0};

// ---- requests ----------------------------------------------------------------
// The body of POST /api/speech/{provider}/speak.
struct SpeakRequest {
    std::string text;
    std::optional<std::string> voice;
    std::optional<float> speed;
    std::optional<std::int8_t> expressivity;
    // `text` required; the others absent or null for none; a repeated member,
    // a wrong type or an expressivity outside -128..127 is refused.
    static Result<SpeakRequest> read(std::string_view body);
};

// What a speak request comes to after speech_pick_voice.
struct VoicePick {
    VoiceInfo voice;
    std::optional<float> speed;               // none: the vendor's default pace
    std::string text;                         // trimmed
    std::optional<std::int8_t> expressivity;  // none: the vendor's default
};

// ---- failures ----------------------------------------------------------------
// A vendor failure is a quorvane::Error with one whole sentence naming the
// vendor: Refused and KeyRejected answer 400, NoKey 409, Upstream (the vendor
// failed) 500, Unreachable (it could not be reached at all) 502.
inline Error speech_refused(std::string m) { return {Error::Kind::Refused, std::move(m)}; }
inline Error speech_key_rejected(std::string m) { return {Error::Kind::KeyRejected, std::move(m)}; }
inline Error speech_no_key(std::string m) { return {Error::Kind::NoKey, std::move(m)}; }
inline Error speech_failed(std::string m) { return {Error::Kind::Upstream, std::move(m)}; }
// "<vendor> unreachable: <why>".
inline Error speech_unreachable(std::string_view vendor, std::string_view why) {
    return {Error::Kind::Unreachable, std::string(vendor) + " unreachable: " + std::string(why)};
}
// The voice routes' exception to the one table: a missing key is a conflict
// with the user's settings, not a bad request.
inline constexpr ReplyRule kSpeechReplies[] = {
    ReplyRule::on(Error::Kind::NoKey, ApiErrorKind::Conflict),
};

// The error object a vendor may answer, read leniently (other members are
// ignored; a repeated member or a body that is not such an object fails).
struct VendorRefusalBody {
    std::optional<std::string> message, details, err_msg;
    static Result<VendorRefusalBody> read(std::string_view body);
};

// ---- streamed audio ----------------------------------------------------------
using AudioItem = Result<std::string>;

// The rest of a speak's audio, chunk by chunk. next() blocks for the next
// item: audio bytes, one failure (the last item), or none at the end.
class AudioChunks {
public:
    virtual ~AudioChunks() = default;
    virtual std::optional<AudioItem> next() = 0;
    // Closes the vendor's connection now (safe from any thread); next() then
    // ends.
    virtual void stop() = 0;
};

// 16-bit signed little-endian PCM, channels interleaved.
struct SpeechAudio {
    std::uint32_t sample_rate = 24000;
    std::uint16_t channels = 1;
    std::shared_ptr<AudioChunks> chunks;
};

// Reads the audio to its end and drops it: the first failure, or Failed
// "The voice answered with no audio." when not one byte came.
Result<void> drain_speech_audio(SpeechAudio audio);

// ---- the vendors -------------------------------------------------------------
class SpeechVendor {
public:
    virtual ~SpeechVendor() = default;
    virtual std::string_view id() const = 0;
    virtual std::string_view display_name() const = 0;
    virtual std::span<const BuiltinVoice> builtin_voices() const = 0;
    virtual std::string_view default_voice() const = 0;
    // Stand for the user's added voices until those were read once, and are
    // what the account document is seeded with.
    virtual std::span<const BuiltinVoice> starter_voices() const = 0;
    virtual bool finds_voices() const = 0;
    virtual std::string_view added_family() const = 0;
    virtual SpeedRange speed_range() const = 0;
    virtual std::optional<ExpressivityDial> expressivity() const = 0;
    virtual std::uint32_t max_chars() const = 0;
    virtual std::string_view text_guide() const = 0;

    // The vendor calls. A failure never quotes the key: a vendor that echoes
    // it back in its refusal has it replaced by "[key]" (without_key).
    Result<std::vector<VoiceRow>> find_voices(const net::HttpClient& client, const std::optional<std::string>& key,
                                              std::string_view query) const;
    Result<void> check_key(const net::HttpClient& client, const std::string& key) const;
    Result<SpeechAudio> speak(const net::HttpClient& client, const std::string& key, const SpeakRequest& request) const;

protected:
    virtual Result<std::vector<VoiceRow>> find_voices_with(const net::HttpClient& client,
                                                           const std::optional<std::string>& key,
                                                           std::string_view query) const = 0;
    virtual Result<void> check_key_with(const net::HttpClient& client, const std::string& key) const = 0;
    virtual Result<SpeechAudio> speak_with(const net::HttpClient& client, const std::string& key,
                                           const SpeakRequest& request) const = 0;
};

// Deepgram, Fish Audio, ElevenLabs: the order of the page and of seeding.
std::span<const SpeechVendor* const> speech_vendors();
// The vendor whose id equals `id` byte for byte, or null.
const SpeechVendor* speech_vendor(std::string_view id);

// The voices a request may name: the built-in voices, then the user's added
// voices of this vendor (its starter voices while those were never read);
// the first voice of an id wins.
std::vector<VoiceInfo> speech_voices_for(const SpeechVendor& vendor);

// The checks of a speak request, in order: text, length, voice, speed,
// expressivity. Every failure is Refused. No network call.
Result<VoicePick> speech_pick_voice(const SpeechVendor& vendor, const SpeakRequest& request);

// The client every vendor operation is handed: user agent
// "quorvane-studio", 30 s for a whole request, connections kept.
const net::HttpClient& speech_http_client();

// A float in the shortest decimal form that reads back to it, without a
// trailing ".0" (0.7, 2, 1.25).
std::string shortest_float(float value);

// "402 Payment Required"; "599 <unknown status code>" without a standard phrase.
std::string vendor_status_text(int status);

// The added-voices copy: none until the account service was read once.
std::optional<std::vector<AddedVoice>> added_voices_cached();
void set_added_voices_cache(std::vector<AddedVoice> voices);

}  // namespace quorvane::server
