/*
 * Holds what the speech vendors share: the JSON forms of their records, the checks on a speak
 * request, the voice lists and one HTTP client. SpeechVendor's public calls wrap each vendor's
 * `_with` methods and clean the key out of failures, including those that arrive while audio is
 * already streaming. A provider's voice list is its built-in voices plus the added ones from a
 * process-wide copy, or plus its starter voices until that copy is first set. The copy sits behind
 * a shared lock and is handed out by value, so callers work on it without locking.
 */
#include "quorvane/server/speech/vendors.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <shared_mutex>

#include "quorvane/base/json.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/provider_error.hpp"
#include "quorvane/server/speech/deepgram.hpp"
#include "quorvane/server/speech/elevenlabs.hpp"
#include "quorvane/server/speech/fish.hpp"
#include "voice_forms.hpp"

namespace quorvane::server {
namespace {

using base::OrderedJson;

// Any JSON number, narrowed to a float; none when absent or null.
Result<std::optional<float>> read_speed(const OrderedJson& object, std::string_view key) {
    // Narrowing makes a JSON 0.7 the same float as a bound written 0.7f, so a speed right at the
    // edge of a range passes speech_pick_voice.
    const auto speed = QV_TRY(base::form::member_field<std::optional<double>>(object, key, base::Presence::Optional));
    if (!speed) return std::optional<float>();
    return std::optional<float>(static_cast<float>(*speed));
}

// A whole number from -128 to 127 ("i8"); none when absent or null.
Result<std::optional<std::int8_t>> read_expressivity(const OrderedJson& object, std::string_view key) {
    const OrderedJson* level = QV_TRY(base::find_member_as(object, key, base::Presence::Optional));
    if (!level) return std::optional<std::int8_t>();
    // The unsigned test comes first because the signed read would wrap: 18446744073709551615 would
    // turn into -1 and seem to fit. 127 passes, 128 does not, and neither does 1.0, which is not
    // an integer in JSON terms.
    const bool fits = level->is_number_integer() &&
                      !(level->is_number_unsigned() && level->get<std::uint64_t>() > 127u) &&
                      level->get<std::int64_t>() >= -128 && level->get<std::int64_t>() <= 127;
    if (!fits) return std::unexpected(base::integer_error(*level, base::json_member_path(object, key), "i8"));
    return std::optional<std::int8_t>(static_cast<std::int8_t>(level->get<std::int64_t>()));
}

// A speak request is only read; these give its table the writers its
// float and i8 members have none of.
OrderedJson write_speed(const std::optional<float>& speed) { return speed ? OrderedJson(*speed) : OrderedJson(); }
OrderedJson write_expressivity(const std::optional<std::int8_t>& level) {
    return level ? OrderedJson(static_cast<int>(*level)) : OrderedJson();
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// Every member is required, so reading a voice that lacks one fails and leaves no member silently
// blank.
template <>
struct RecordForm<server::VoiceInfo> {
    using M = server::VoiceInfo;
    static constexpr std::string_view expecting = "struct VoiceInfo";
    static constexpr std::array fields{
        field<&M::id>("id", Req),
        field<&M::name>("name", Req),
        field<&M::language>("language", Req),
        field<&M::accent>("accent", Req),
        field<&M::gender>("gender", Req),
        field<&M::character>("character", Req),
        field<&M::family>("family", Req),
        field<&M::expressive>("expressive", Req),
        field<&M::added>("added", Req),
    };
};

// sample_url left out when none.
template <>
struct RecordForm<server::VoiceRow> {
    using M = server::VoiceRow;
    static constexpr std::string_view expecting = "struct VoiceRow";
    static constexpr std::array fields{
        field<&M::voice>("voice", Req),
        field<&M::author>("author", Req),
        field<&M::uses>("uses", Req),
        field<&M::sample_url>("sample_url", Opt, Omit),
        field<&M::description>("description", Req),
    };
};

// `text` required; the others absent or null for none.
template <>
struct RecordForm<server::SpeakRequest> {
    using M = server::SpeakRequest;
    static constexpr std::string_view expecting = "struct SpeakRequest";
    static constexpr std::array fields{
        field<&M::text>("text", Req),
        field<&M::voice>("voice", Opt),
        field<&M::speed, server::read_speed, server::write_speed>("speed", Opt),
        field<&M::expressivity, server::read_expressivity, server::write_expressivity>("expressivity", Opt),
    };
};

// Each member is optional, so a refusal that fills just one of them, or none, still reads.
template <>
struct RecordForm<server::VendorRefusalBody> {
    using M = server::VendorRefusalBody;
    static constexpr std::string_view expecting = "struct VendorError";
    static constexpr std::array fields{
        field<&M::message>("message", Opt),
        field<&M::details>("details", Opt),
        field<&M::err_msg>("err_msg", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

using base::OrderedJson;

// The JSON library finds this by argument type; assigning a list of voices to a view member
// depends on it.
void to_json(OrderedJson& out, const VoiceInfo& voice) { out = base::form::to_ordered_json(voice); }

// Copies the table row's text into strings the voice owns. `added` is false for built-in voices
// and true for starter voices, which are shown like voices the user added.
VoiceInfo voice_info_of(const BuiltinVoice& row, bool added) {
    return VoiceInfo{std::string(row.id),     std::string(row.name),   std::string(row.language),
                     std::string(row.accent), std::string(row.gender), std::string(row.character),
                     std::string(row.family), row.expressive,          added};
}

Result<AddedVoice> AddedVoice::from_json(const OrderedJson& value) {
    return base::form::read_record_object<AddedVoice>(value);
}

void to_json(OrderedJson& out, const AddedVoice& voice) { out = base::form::to_ordered_json(voice); }

void to_json(OrderedJson& out, const VoiceRow& row) { out = base::form::to_ordered_json(row); }

Result<SpeakRequest> SpeakRequest::read(std::string_view body) {
    // These repeat the names in RecordForm<SpeakRequest>; a new member has to go in both places.
    static constexpr std::string_view kMembers[] = {"text", "voice", "speed", "expressivity"};
    const auto json = QV_TRY(base::read_record(body, kMembers, "struct SpeakRequest"));
    return base::form::read_members<SpeakRequest>(json);
}

Result<VendorRefusalBody> VendorRefusalBody::read(std::string_view body) {
    const auto json = QV_TRY(base::parse_ordered_json_strict(body));
    return base::form::read_record_object<VendorRefusalBody>(json);
}

// Reads the audio to its end without keeping it, to learn whether a speak really worked. The first
// failed piece ends it with that error. Missing chunks, no pieces, or only empty pieces all total
// 0 bytes and count as a failure.
Result<void> drain_speech_audio(SpeechAudio audio) {
    std::uint64_t bytes = 0;
    if (audio.chunks) {
        while (auto item = audio.chunks->next()) {
            if (!*item) return std::unexpected(std::move(*item).error());
            bytes += (*item)->size();
        }
    }
    if (bytes == 0) return std::unexpected(speech_failed("The voice answered with no audio."));
    return {};
}

namespace {

// The rest of a speak's audio, whose late failure is kept clear of the key.
class KeylessChunks final : public AudioChunks {
public:
    // Owns a copy of the key, because the stream lives on after the speak call that was given it.
    KeylessChunks(std::shared_ptr<AudioChunks> inner, std::string key)
        : inner_(std::move(inner)), key_(std::move(key)) {}
    std::optional<AudioItem> next() override {
        auto item = inner_->next();
        // Only a failure is rewritten; audio pieces and the end of the stream pass through
        // unchanged.
        if (item && !*item) return AudioItem(std::unexpected(without_key_or_trimmed(std::move(*item).error(), key_)));
        return item;
    }
    void stop() override { inner_->stop(); }

private:
    std::shared_ptr<AudioChunks> inner_;
    std::string key_;
};

}  // namespace

Result<std::vector<VoiceRow>> SpeechVendor::find_voices(const net::HttpClient& client,
                                                        const std::optional<std::string>& key,
                                                        std::string_view query) const {
    auto rows = find_voices_with(client, key, query);
    // Without a key there is nothing to clean out, so the error goes on as it is.
    if (!rows && key) return std::unexpected(without_key_or_trimmed(std::move(rows).error(), *key));
    return rows;
}

Result<void> SpeechVendor::check_key(const net::HttpClient& client, const std::string& key) const {
    auto checked = check_key_with(client, key);
    if (!checked) return std::unexpected(without_key_or_trimmed(std::move(checked).error(), key));
    return checked;
}

// A failure can come at two moments: before any audio, handled right here, or between pieces,
// handled by the KeylessChunks wrapper put around the stream. Vendors implement only speak_with
// and get both.
Result<SpeechAudio> SpeechVendor::speak(const net::HttpClient& client, const std::string& key,
                                        const SpeakRequest& request) const {
    auto audio = speak_with(client, key, request);
    if (!audio) return std::unexpected(without_key_or_trimmed(std::move(audio).error(), key));
    if (audio->chunks) audio->chunks = std::make_shared<KeylessChunks>(std::move(audio->chunks), key);
    return audio;
}

std::span<const SpeechVendor* const> speech_vendors() {
    // The order here is the order in which the providers are listed. The objects must last as long
    // as the program, since callers keep plain pointers to them.
    static const std::array<const SpeechVendor*, 3> kVendors{&deepgram_speech(), &fish_speech(), &elevenlabs_speech()};
    return kVendors;
}

// Ids are compared exactly, case included; an unknown one gives null, which vendor_of turns into a
// not-found reply.
const SpeechVendor* speech_vendor(std::string_view id) {
    for (const SpeechVendor* vendor : speech_vendors())
        if (vendor->id() == id) return vendor;
    return nullptr;
}

std::vector<VoiceInfo> speech_voices_for(const SpeechVendor& vendor) {
    std::vector<VoiceInfo> voices;
    for (const auto& row : vendor.builtin_voices()) voices.push_back(voice_info_of(row, false));
    // The voice listed first keeps its place: an added voice with the id of a built-in one is
    // dropped, so the built-in details stay.
    auto append = [&](VoiceInfo voice) {
        for (const auto& listed : voices)
            if (listed.id == voice.id) return;
        voices.push_back(std::move(voice));
    };
    auto cached = added_voices_cached();
    // No copy at all is different from an empty one. Starter voices fill in only while nothing was
    // ever loaded; a user whose loaded list is empty gets just the built-in voices.
    if (!cached) {
        for (const auto& row : vendor.starter_voices()) append(voice_info_of(row, true));
        return voices;
    }
    for (auto& added : *cached) {
        // The copy holds the added voices of all providers together.
        if (added.provider != vendor.id()) continue;
        // Family and expressiveness come from the vendor, not from the saved voice. The strings
        // can be moved because `cached` is this call's own copy.
        append(VoiceInfo{std::move(added.voice_id), std::move(added.name), std::move(added.language),
                         std::move(added.accent), std::move(added.gender), std::move(added.character),
                         std::string(vendor.added_family()), vendor.expressivity().has_value(), true});
    }
    return voices;
}

// Gives the fewest digits that read back as the same float: 0.7f gives "0.7" and 1.0f gives "1".
// That keeps widening noise such as 0.699999988 out of messages and views.
std::string shortest_float(float value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc()) return "NaN";
    return std::string(buffer.data(), end);
}

// Settles a request against the vendor's limits without any network call. The result holds the
// trimmed text, a voice that is on the list, and speed or expressivity only where they differ from
// the vendor's default.
Result<VoicePick> speech_pick_voice(const SpeechVendor& vendor, const SpeakRequest& request) {
    const std::string name(vendor.display_name());
    VoicePick pick;
    pick.text = std::string(base::trim_unicode_whitespace(request.text));
    if (pick.text.empty()) return std::unexpected(speech_refused("Nothing to say: the text is empty."));
    // Counted after trimming and in characters, not bytes, so surrounding blanks do not use up the
    // limit.
    const std::size_t chars = base::char_count(pick.text);
    if (chars > vendor.max_chars())
        return std::unexpected(speech_refused(std::to_string(chars) + " characters; the most " + name +
                                              " speaks in one call is " + std::to_string(vendor.max_chars()) +
                                              ". Shorten it."));
    auto voices = speech_voices_for(vendor);
    // A blank voice is treated like an absent one and leads to the default, not to a refusal.
    const std::string wanted = request.voice ? std::string(base::trim_unicode_whitespace(*request.voice)) : "";
    const VoiceInfo* chosen = nullptr;
    if (!wanted.empty()) {
        for (const auto& voice : voices)
            if (voice.id == wanted) chosen = &voice;
        if (!chosen) return std::unexpected(speech_refused(name + " has no voice '" + wanted + "'."));
    } else {
        // An unnamed voice falls back to the vendor's default if listed, then to the first voice;
        // only an empty list is refused.
        for (const auto& voice : voices)
            if (!chosen && voice.id == vendor.default_voice()) chosen = &voice;
        if (!chosen && !voices.empty()) chosen = &voices.front();
        if (!chosen)
            return std::unexpected(
                speech_refused(name + " has no voices: add one on Models → Providers → Speech providers."));
    }
    // Copied, because `chosen` points into the local list, which ends with this call.
    pick.voice = *chosen;

    if (request.speed) {
        const float speed = *request.speed;
        const SpeedRange range = vendor.speed_range();
        // The finite test is needed for NaN, which compares false with both bounds and would
        // otherwise pass as in range.
        if (!std::isfinite(speed) || speed < range.min || speed > range.max)
            return std::unexpected(speech_refused(name + " speaks at " + shortest_float(range.min) + " to " +
                                                  shortest_float(range.max) + " times its pace; " +
                                                  shortest_float(speed) + " is outside it."));
        // A speed equal to the default leaves pick.speed unset. With a default of 1, a request for
        // 1 sets nothing, while 1.1 differs by about 0.1, far above the epsilon of about
        // 0.00000012, and is kept.
        if (std::fabs(speed - range.fallback) > std::numeric_limits<float>::epsilon()) pick.speed = speed;
    }
    if (request.expressivity) {
        const auto dial = vendor.expressivity();
        if (!dial) return std::unexpected(speech_refused(name + " has no expressivity dial."));
        const int level = *request.expressivity;
        if (level < dial->min || level > dial->max)
            return std::unexpected(speech_refused(name + "'s expressivity goes from " + std::to_string(dial->min) +
                                                  " to " + std::to_string(dial->max) + "; " + std::to_string(level) +
                                                  " is outside it."));
        // The range was checked first, so a bad level is refused whatever the voice. A valid level
        // is dropped without an error when it is the default or when the voice is not expressive.
        if (level != dial->fallback && pick.voice.expressive) pick.expressivity = *request.expressivity;
    }
    return pick;
}

const net::HttpClient& speech_http_client() {
    // Built on first use and then shared by all callers, so these options apply to every vendor
    // call made through it.
    static const net::HttpClient client([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio";
        options.timeouts.total = std::chrono::seconds(30);
        return options;
    }());
    return client;
}

namespace {

// `voices` stays none until the first set_added_voices_cache; speech_voices_for relies on that to
// tell never loaded from loaded but empty.
struct AddedVoicesCopy {
    std::shared_mutex lock;
    std::optional<std::vector<AddedVoice>> voices;
};

AddedVoicesCopy& added_voices_copy() {
    static AddedVoicesCopy copy;
    return copy;
}

}  // namespace

std::optional<std::vector<AddedVoice>> added_voices_cached() {
    auto& copy = added_voices_copy();
    // Many readers may copy at once. The returned list is a snapshot and does not follow later
    // changes.
    std::shared_lock lock(copy.lock);
    return copy.voices;
}

void set_added_voices_cache(std::vector<AddedVoice> voices) {
    auto& copy = added_voices_copy();
    std::optional<std::vector<AddedVoice>> old;
    {
        std::unique_lock lock(copy.lock);
        // Only a swap happens under the exclusive lock, so readers wait briefly however long the
        // lists are. Passing an empty list still marks the copy as loaded.
        old = std::exchange(copy.voices, std::move(voices));
    }
    // `old` is freed here, outside the lock.
}

}  // namespace quorvane::server

namespace quorvane::server {

// Gives text such as "404 Not Found"; a code whose reason is null or empty gets a fixed
// placeholder after the number.
std::string vendor_status_text(int status) {
    const char* reason = net::status_reason(status);
    return std::to_string(status) + " " + (reason && *reason ? reason : "<unknown status code>");
}

}  // namespace quorvane::server
