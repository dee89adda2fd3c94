/*
 * Holds the vendor table and the rules that are the same for every transcription vendor. The first
 * half picks a vendor and model and checks the language and clip, so that a bad request is refused
 * before anything is sent. The second half, in hearing_detail, gives the vendor files their common
 * steps: build the address, send the request, and read members of the JSON answer. Errors are
 * returned as values throughout, and HearingVendor::transcribe is the last stop where the key is
 * taken out of them.
 */
#include "quorvane/server/hearing/vendors.hpp"

#include <array>
#include <cmath>

#include "quorvane/base/json.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/hearing/client.hpp"
#include "quorvane/server/providers/provider_error.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"
#include "quorvane/server/speech/vendors.hpp"
#include "wires.hpp"

namespace quorvane::server {

std::string_view key_home_word(KeyHome home) { return home == KeyHome::Speech ? "speech" : "providers"; }

std::string_view key_page(KeyHome home) {
    return home == KeyHome::Speech ? "Models → Providers → Speech providers" : "Models → Providers";
}

// Callers use this and not transcribe_with, which each vendor supplies. Error text can quote the
// start of a vendor's answer, which might repeat the key, so each error passes through
// without_key_or_trimmed here, once for all vendors.
Result<Heard> HearingVendor::transcribe(const net::HttpClient& client, const std::string& key, const PcmClip& clip,
                                        const HearingModel& model, const std::optional<std::string>& language) const {
    auto heard = transcribe_with(client, key, clip, model, language);
    if (!heard) return std::unexpected(without_key_or_trimmed(std::move(heard).error(), key));
    return heard;
}

std::span<const HearingVendor* const> hearing_vendors() {
    // The order is the one list_hearing shows. Pointers stay valid because each function returns a
    // static object. A new vendor needs a line here and a larger array size.
    static const std::array<const HearingVendor*, 5> kVendors{
        &hearing_detail::deepgram_hearing(), &hearing_detail::fish_hearing(), &hearing_detail::elevenlabs_hearing(),
        &hearing_detail::openrouter_hearing(), &hearing_detail::venice_hearing()};
    return kVendors;
}

// Ids are compared exactly, case included. An unknown one gives a null pointer that the caller
// must test; the route answers it with not found.
const HearingVendor* hearing_vendor_by_id(std::string_view id) {
    for (const HearingVendor* vendor : hearing_vendors())
        if (vendor->id() == id) return vendor;
    return nullptr;
}

Result<HearingModel> pick_hearing_model(const HearingVendor& vendor, const std::optional<std::string>& wanted) {
    const std::string name(vendor.display_name());
    // An absent model and a blank one both come out empty here and mean "use the default".
    const std::string id = wanted ? std::string(base::trim_unicode_whitespace(*wanted)) : "";
    const auto models = vendor.models();
    if (!id.empty()) {
        for (const auto& model : models)
            if (model.id == id) return model;
        // A model that was asked for by name is not quietly replaced by the default.
        return std::unexpected(hearing_refused(name + " has no transcription model '" + id + "'."));
    }
    // Falls back to the first row if the default id is not in the table. The empty test has to
    // come before front(), which is undefined on an empty span.
    for (const auto& model : models)
        if (model.id == vendor.default_model()) return model;
    if (models.empty()) return std::unexpected(hearing_refused(name + " has no transcription model."));
    return models.front();
}

Result<std::optional<std::string>> check_language_tag(const std::optional<std::string>& wanted) {
    // No tag and a blank tag are both accepted and mean that no language is named.
    if (!wanted) return std::optional<std::string>();
    const std::string_view text = base::trim_unicode_whitespace(*wanted);
    if (text.empty()) return std::optional<std::string>();
    // Keeps what stands before the first hyphen or underscore, in lowercase: "en-US" gives "en"
    // and "zh_Hant" gives "zh". With no separator, substr takes the whole text.
    const std::string code = base::ascii_lower(text.substr(0, text.find_first_of("-_")));
    // Two or three letters from a to z pass. "english" is too long, "e1" holds a digit, and "-en"
    // leaves an empty code, so all three are refused. Vendors can rely on this when they put the
    // code into a URL.
    bool letters = code.size() >= 2 && code.size() <= 3;
    for (char c : code) letters = letters && c >= 'a' && c <= 'z';
    if (!letters)
        return std::unexpected(
            hearing_refused("'" + std::string(text) + "' is not a language tag: use two letters, like en or he."));
    return std::optional<std::string>(code);
}

float clip_seconds(const PcmClip& clip) {
    // A frame is one 2-byte sample per channel: 64000 bytes are 32000 frames in mono, or 2 seconds
    // at 16000 Hz, and half that in stereo. Channels and rate must not be zero, which check_clip
    // makes sure of before it calls this.
    const float frames = static_cast<float>(clip.pcm.size() / (2u * clip.channels));
    return frames / static_cast<float>(clip.sample_rate);
}

Result<PcmClip> check_clip(std::string_view pcm, std::uint32_t sample_rate, std::uint16_t channels) {
    // The rate and channel checks must stay ahead of the arithmetic below, which divides by both.
    if (sample_rate < 8000 || sample_rate > 48000)
        return std::unexpected(hearing_refused("A sample rate of " + std::to_string(sample_rate) +
                                               " Hz is not one a transcription door takes (8000 to 48000)."));
    if (channels != 1 && channels != 2)
        return std::unexpected(
            hearing_refused(std::to_string(channels) + " channels; the clip must be mono or stereo."));
    // Stereo frames take 4 bytes, so 6 bytes would be a frame and a half and are refused. An empty
    // clip passes this test and is caught by the length check.
    if (pcm.size() % (2u * channels) != 0)
        return std::unexpected(hearing_refused("The clip ends mid-sample: it is not whole 16-bit frames."));
    const PcmClip clip{pcm, sample_rate, channels};
    const float seconds = clip_seconds(clip);
    // At 16000 Hz mono the limit is 9600 bytes, and a clip of exactly that size is accepted.
    if (seconds < 0.3f) return std::unexpected(hearing_refused("Nothing was heard: the clip is shorter than a word."));
    // Exactly 180 seconds still passes. The message rounds down, so 200.7 is shown as 200.
    if (seconds > 180.0f)
        return std::unexpected(hearing_refused(std::to_string(static_cast<long>(std::floor(seconds))) +
                                               " seconds; the most one clip takes is 180. Say it in parts."));
    return clip;
}

void read_query(net::QueryReader& reader, TranscribeQuery& query) {
    reader.optional("model", query.model);
    reader.optional("language", query.language);
}

namespace hearing_detail {

Result<std::string> vendor_url(std::string_view kind, std::string_view builtin, std::string_view name,
                               std::string_view path) {
    auto host = provider_api_host(kind, builtin);
    if (!host) return std::unexpected(hearing_unreachable(name, host.error().message));
    // Host and path are joined with nothing between them, so the path must begin with a slash.
    return *host + std::string(path);
}

Result<net::ClientResponse> send_clip(std::string_view name, const std::string& key,
                                      const net::ClientRequest& request) {
    // Tested before sending, so a key that cannot go into a header is reported as a key problem
    // and not as an unreachable vendor.
    if (!header_can_carry(key)) return std::unexpected(hearing_key_rejected(std::string(kUnsendableKeySentence)));
    auto answer = send_with_retry(hearing_http_client(), request);
    // This covers getting no response at all. A response with an error status is returned as a
    // success, and its status is left for the caller to judge.
    if (!answer) return std::unexpected(hearing_unreachable(name, answer.error().message));
    return std::move(*answer);
}

// Both text that is not JSON and JSON that is no object, such as a list, become a failure that
// starts with the vendor's name.
Result<base::OrderedJson> answer_object(std::string_view name, std::string_view body) {
    auto json = base::parse_ordered_json_strict(body);
    if (!json)
        return std::unexpected(hearing_failed(std::string(name) + ": unexpected shape: " + json.error().message));
    if (!json->is_object())
        return std::unexpected(
            hearing_failed(std::string(name) + ": unexpected shape: " + base::invalid_type(*json, "a map").message));
    return std::move(*json);
}

Result<std::string> text_or_empty(const base::OrderedJson& object, std::string_view member) {
    auto it = object.find(std::string(member));
    // A missing member counts as empty text, but one that is present must be a string:
    // {"text":null} is an error.
    if (it == object.end()) return std::string();
    if (!it->is_string()) return std::unexpected(base::member_type_error(*it, "a string", member));
    return it->get<std::string>();
}

Result<std::optional<std::string>> language_of(const base::OrderedJson& object, std::string_view member) {
    auto text = QV_TRY(base::form::member_field<std::optional<std::string>>(object, member, base::Presence::Optional));
    // A blank language is treated as none, so the reply leaves the member out instead of showing
    // an empty one.
    if (text && base::trim_unicode_whitespace(*text).empty()) text.reset();
    return text;
}

Result<std::optional<float>> seconds_of(const base::OrderedJson& object, std::string_view member) {
    auto number = QV_TRY(base::form::member_field<std::optional<double>>(object, member, base::Presence::Optional));
    if (!number) return std::optional<float>();
    // Read as a double and narrowed, since Heard keeps its seconds as a float. An absent number
    // stays absent and does not become zero, which lets callers fall back to another length.
    return std::optional<float>(static_cast<float>(*number));
}

}  // namespace hearing_detail

}  // namespace quorvane::server
