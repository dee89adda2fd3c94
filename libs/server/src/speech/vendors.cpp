#include "quorvane/server/speech/vendors.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <shared_mutex>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/speech/deepgram.hpp"
#include "quorvane/server/speech/elevenlabs.hpp"
#include "quorvane/server/speech/fish.hpp"

namespace quorvane::server {

namespace {

using base::OrderedJson;

Result<std::string> optional_text(const OrderedJson& object, std::string_view name) {
    auto it = object.find(std::string(name));
    if (it == object.end()) return std::string();
    if (!it->is_string()) return std::unexpected(base::member_type_error(*it, "a string", name));
    return it->get<std::string>();
}

}  // namespace

void to_json(OrderedJson& out, const VoiceInfo& voice) {
    out = OrderedJson{{"id", voice.id},
                      {"name", voice.name},
                      {"language", voice.language},
                      {"accent", voice.accent},
                      {"gender", voice.gender},
                      {"character", voice.character},
                      {"family", voice.family},
                      {"expressive", voice.expressive},
                      {"added", voice.added}};
}

VoiceInfo voice_info_of(const BuiltinVoice& row, bool added) {
    return VoiceInfo{std::string(row.id),     std::string(row.name),   std::string(row.language),
                     std::string(row.accent), std::string(row.gender), std::string(row.character),
                     std::string(row.family), row.expressive,          added};
}

Result<AddedVoice> AddedVoice::from_json(const OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct AddedVoice"));
    AddedVoice voice;
    voice.provider = QV_TRY(base::required_string(value, "provider"));
    voice.voice_id = QV_TRY(base::required_string(value, "voice_id"));
    voice.name = QV_TRY(base::required_string(value, "name"));
    voice.language = QV_TRY(optional_text(value, "language"));
    voice.accent = QV_TRY(optional_text(value, "accent"));
    voice.gender = QV_TRY(optional_text(value, "gender"));
    voice.character = QV_TRY(optional_text(value, "character"));
    return voice;
}

void to_json(OrderedJson& out, const AddedVoice& voice) {
    out = OrderedJson{{"provider", voice.provider},  {"voice_id", voice.voice_id}, {"name", voice.name},
                      {"language", voice.language},  {"accent", voice.accent},     {"gender", voice.gender},
                      {"character", voice.character}};
}

void to_json(OrderedJson& out, const VoiceRow& row) {
    out = OrderedJson::object();
    out["voice"] = row.voice;
    out["author"] = row.author;
    out["uses"] = row.uses;
    if (row.sample_url) out["sample_url"] = *row.sample_url;
    out["description"] = row.description;
}

Result<SpeakRequest> SpeakRequest::read(std::string_view body) {
    static constexpr std::string_view kMembers[] = {"text", "voice", "speed", "expressivity"};
    auto json = QV_TRY(base::read_record(body, kMembers, "struct SpeakRequest"));
    SpeakRequest request;
    request.text = QV_TRY(base::required_string(json, "text"));
    request.voice = QV_TRY(base::optional_string(json, "voice"));
    if (auto speed = QV_TRY(base::optional_number(json, "speed"))) request.speed = static_cast<float>(*speed);
    if (const OrderedJson* level = QV_TRY(base::find_member_as(json, "expressivity", base::Presence::Optional))) {
        const std::string path = base::json_member_path(json, "expressivity");
        const bool fits = level->is_number_integer() &&
                          !(level->is_number_unsigned() && level->get<std::uint64_t>() > 127u) &&
                          level->get<std::int64_t>() >= -128 && level->get<std::int64_t>() <= 127;
        if (!fits) return std::unexpected(base::integer_error(*level, path, "i8"));
        request.expressivity = static_cast<std::int8_t>(level->get<std::int64_t>());
    }
    return request;
}

Result<VendorRefusalBody> VendorRefusalBody::read(std::string_view body) {
    auto json = QV_TRY(base::parse_ordered_json_strict(body));
    QV_TRY(base::expect_object(json, "struct VendorError"));
    VendorRefusalBody error;
    error.message = QV_TRY(base::optional_string(json, "message"));
    error.details = QV_TRY(base::optional_string(json, "details"));
    error.err_msg = QV_TRY(base::optional_string(json, "err_msg"));
    return error;
}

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

std::span<const SpeechVendor* const> speech_vendors() {
    static const std::array<const SpeechVendor*, 3> kVendors{&deepgram_speech(), &fish_speech(), &elevenlabs_speech()};
    return kVendors;
}

const SpeechVendor* speech_vendor(std::string_view id) {
    for (const SpeechVendor* vendor : speech_vendors())
        if (vendor->id() == id) return vendor;
    return nullptr;
}

std::vector<VoiceInfo> speech_voices_for(const SpeechVendor& vendor) {
    std::vector<VoiceInfo> voices;
    for (const auto& row : vendor.builtin_voices()) voices.push_back(voice_info_of(row, false));
    auto append = [&](VoiceInfo voice) {
        for (const auto& listed : voices)
            if (listed.id == voice.id) return;
        voices.push_back(std::move(voice));
    };
    auto cached = added_voices_cached();
    if (!cached) {
        for (const auto& row : vendor.starter_voices()) append(voice_info_of(row, true));
        return voices;
    }
    for (auto& added : *cached) {
        if (added.provider != vendor.id()) continue;
        append(VoiceInfo{std::move(added.voice_id), std::move(added.name), std::move(added.language),
                         std::move(added.accent), std::move(added.gender), std::move(added.character),
                         std::string(vendor.added_family()), vendor.expressivity().has_value(), true});
    }
    return voices;
}

std::string shortest_float(float value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc()) return "NaN";
    return std::string(buffer.data(), end);
}

Result<VoicePick> speech_pick_voice(const SpeechVendor& vendor, const SpeakRequest& request) {
    const std::string name(vendor.display_name());
    VoicePick pick;
    pick.text = std::string(base::trim_unicode_whitespace(request.text));
    if (pick.text.empty()) return std::unexpected(speech_refused("Nothing to say: the text is empty."));
    const std::size_t chars = base::char_count(pick.text);
    if (chars > vendor.max_chars())
        return std::unexpected(speech_refused(std::to_string(chars) + " characters; the most " + name +
                                              " speaks in one call is " + std::to_string(vendor.max_chars()) +
                                              ". Shorten it."));
    auto voices = speech_voices_for(vendor);
    const std::string wanted = request.voice ? std::string(base::trim_unicode_whitespace(*request.voice)) : "";
    const VoiceInfo* chosen = nullptr;
    if (!wanted.empty()) {
        for (const auto& voice : voices)
            if (voice.id == wanted) chosen = &voice;
        if (!chosen) return std::unexpected(speech_refused(name + " has no voice '" + wanted + "'."));
    } else {
        for (const auto& voice : voices)
            if (!chosen && voice.id == vendor.default_voice()) chosen = &voice;
        if (!chosen && !voices.empty()) chosen = &voices.front();
        if (!chosen)
            return std::unexpected(
                speech_refused(name + " has no voices: add one on Models → Providers → Speech providers."));
    }
    pick.voice = *chosen;

    if (request.speed) {
        const float speed = *request.speed;
        const SpeedRange range = vendor.speed_range();
        if (!std::isfinite(speed) || speed < range.min || speed > range.max)
            return std::unexpected(speech_refused(name + " speaks at " + shortest_float(range.min) + " to " +
                                                  shortest_float(range.max) + " times its pace; " +
                                                  shortest_float(speed) + " is outside it."));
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
        if (level != dial->fallback && pick.voice.expressive) pick.expressivity = *request.expressivity;
    }
    return pick;
}

const net::HttpClient& speech_http_client() {
    static const net::HttpClient client([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio";
        options.timeouts.total = std::chrono::seconds(30);
        return options;
    }());
    return client;
}

namespace {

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
    std::shared_lock lock(copy.lock);
    return copy.voices;
}

void set_added_voices_cache(std::vector<AddedVoice> voices) {
    auto& copy = added_voices_copy();
    std::optional<std::vector<AddedVoice>> old;
    {
        std::unique_lock lock(copy.lock);
        old = std::exchange(copy.voices, std::move(voices));
    }
    // `old` is freed here, outside the lock.
}

}  // namespace quorvane::server

namespace quorvane::server {

std::string vendor_status_text(int status) {
    const char* reason = net::status_reason(status);
    return std::to_string(status) + " " + (reason && *reason ? reason : "<unknown status code>");
}

}  // namespace quorvane::server
