/*
 * Serves the two hearing endpoints: a list of transcription vendors with their key status, and a
 * transcription of one posted clip. The list joins the vendor table with the two places keys are
 * stored. A transcription takes raw 16-bit samples as the body, with rate and channels in headers
 * and model and language in the query. It checks all of these before it reads the key, and needs
 * the key before it calls the vendor. Errors from the hearing code become HTTP replies through
 * kHearingReplies, while trouble reading stored keys is an internal error.
 */
#include "quorvane/server/hearing/hearing_routes.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/hearing/client.hpp"
#include "quorvane/server/hearing/vendors.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/speech_keys.hpp"
#include "quorvane/server/speech/keys.hpp"
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server {

namespace {

using Json = base::OrderedJson;

auto log() { return base::logger("quorvane_server::hearing"); }

bool blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

RouteResult list_hearing(AppState&, net::Request&) {
    // Both stores are read once, ahead of the loop. If either cannot be read the whole list fails,
    // rather than showing vendors as having no key.
    auto keys = load_speech_keys();
    if (!keys) return std::unexpected(ApiError::internal("Read speech keys: " + keys.error().message));
    auto connections = read_provider_connections();
    if (!connections) return std::unexpected(ApiError::internal("Read providers: " + connections.error().message));
    Json providers = Json::array();
    for (const HearingVendor* vendor : hearing_vendors()) {
        // Does double duty: its presence means "configured", and its value is the hint shown for
        // the key.
        std::optional<std::string> hint;
        if (vendor->key_home() == KeyHome::Speech) {
            // The first key of this vendor that is not blank supplies the hint; once it is set,
            // later matches are passed over. A key of spaces counts as no key.
            for (const auto& key : *keys)
                if (!hint && key.provider == vendor->id() && !blank(key.api_key)) hint = key_hint(key);
        } else {
            for (const auto& connection : *connections)
                if (!hint && connection.kind == vendor->id() && !blank(connection.api_key))
                    hint = provider_key_hint(connection);
        }
        Json row = Json::object();
        row["id"] = vendor->id();
        row["display_name"] = vendor->display_name();
        row["configured"] = hint.has_value();
        // The row carries the hint and not the key, and the member is missing altogether for a
        // vendor without one.
        if (hint) row["key_hint"] = *hint;
        row["key_home"] = key_home_word(vendor->key_home());
        row["key_page"] = key_page(vendor->key_home());
        row["default_model"] = vendor->default_model();
        Json models = Json::array();
        for (const auto& model : vendor->models()) models.push_back(model);
        row["models"] = std::move(models);
        row["takes_language"] = vendor->takes_language();
        providers.push_back(std::move(row));
    }
    return net::Response::json(Json{{"providers", std::move(providers)}});
}

// An unsigned header of width T: `fallback` when absent; refused when it
// holds anything but tab and visible ASCII, or is not a number.
template <typename T>
ApiResult<T> number_header(const net::Request& request, std::string_view name, T fallback) {
    const auto raw = request.header(name);
    // An absent header is fine and gives the fallback, but one that is present and empty is
    // refused further down.
    if (!raw) return fallback;
    for (unsigned char c : *raw)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return std::unexpected(ApiError::bad_request(std::string(name) + " is not readable."));
    std::string_view text = base::trim_unicode_whitespace(*raw);
    // std::from_chars takes no plus sign, so one is dropped here: "+16000" reads as 16000. "++1"
    // and "-1" still fail, because the parse then starts on a character that is no digit.
    if (text.starts_with('+')) text.remove_prefix(1);
    // Parsed in 64 bits so that the range can be checked before narrowing. A channel count of
    // 70000 is refused; cast straight to 16 bits it would pass on as 4464.
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "16000Hz", which from_chars alone would accept
    // as 16000.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > std::numeric_limits<T>::max())
        return std::unexpected(
            ApiError::bad_request(std::string(name) + ": '" + std::string(*raw) + "' is not a number."));
    return static_cast<T>(value);
}

// The stored key of the vendor's key home; a blank one is none.
Result<std::optional<std::string>> hearing_key(const HearingVendor& vendor) {
    // The two readers reduce a stored record to its api_key, and a missing record to no value.
    // speech_provider_key gets both, and the flag in its first argument says whether the vendor's
    // key lives with the providers.
    SpeechKeyReaders readers;
    readers.connection_key = [](std::string_view kind) -> Result<std::optional<std::string>> {
        auto connection = QV_TRY(find_provider_connection(kind));
        if (!connection) return std::optional<std::string>();
        return std::optional<std::string>(connection->api_key);
    };
    readers.speech_key = [](std::string_view provider) -> Result<std::optional<std::string>> {
        auto key = QV_TRY(speech_key_for(provider));
        if (!key) return std::optional<std::string>();
        return std::optional<std::string>(key->api_key);
    };
    return speech_provider_key(SpeechProviderRef{std::string(vendor.id()), vendor.key_home() == KeyHome::Providers},
                               readers);
}

std::string one_decimal(float value) {
    char buffer[32];
    // Clips reach 180 seconds at most, so the text fits easily; snprintf would cut it short rather
    // than overrun the buffer.
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(value));
    return buffer;
}

RouteResult transcribe(AppState&, net::Request& request) {
    const std::string id(request.param("provider").value_or(""));
    const HearingVendor* vendor = hearing_vendor_by_id(id);
    if (!vendor) return std::unexpected(ApiError::not_found("Unknown hearing provider '" + id + "'"));
    const auto query = QV_TRY(net::query<TranscribeQuery>(request));
    // A request without these headers is taken as 16000 Hz mono.
    const auto rate = QV_TRY(number_header<std::uint32_t>(request, "x-quorvane-audio-rate", 16000));
    const auto channels = QV_TRY(number_header<std::uint16_t>(request, "x-quorvane-audio-channels", 1));
    const auto body = QV_TRY(net::whole_body(request));
    auto clip = check_clip(body, rate, channels);
    if (!clip) return std::unexpected(ApiError::from(clip.error(), kHearingReplies));
    auto model = pick_hearing_model(*vendor, query.model);
    if (!model) return std::unexpected(ApiError::from(model.error(), kHearingReplies));
    // Kept for two uses after the call: the log line, and the reported seconds when the vendor
    // gives none.
    const float clip_length = clip_seconds(*clip);
    auto language = check_language_tag(query.language);
    if (!language) return std::unexpected(ApiError::from(language.error(), kHearingReplies));
    // Comes after the check, so a malformed tag like "english" is refused even for a vendor that
    // takes no language, while a good one is dropped.
    if (!vendor->takes_language()) language->reset();

    const std::string name(vendor->display_name());
    // Three outcomes: an outer error means the store could not be read, an empty optional means no
    // key yet and gives a conflict that names the page to add one, and otherwise the double
    // dereference below reaches the key.
    auto key = hearing_key(*vendor);
    if (!key) return std::unexpected(ApiError::internal("Read the " + name + " key: " + key.error().message));
    if (!*key)
        return std::unexpected(ApiError::conflict("No " + name + " key yet. Add one on " +
                                                  std::string(key_page(vendor->key_home())) + "."));

    auto heard = vendor->transcribe(hearing_http_client(), **key, *clip, *model, *language);
    if (!heard) return std::unexpected(ApiError::from(heard.error(), kHearingReplies));
    // Empty text is a valid result and is answered as "", not as an error.
    const std::string text(base::trim_unicode_whitespace(heard->text));
    log()->info("hearing: {} ({}) heard {}s → {} chars{}", name, model->id, one_decimal(clip_length),
                base::char_count(text), heard->language ? " [" + *heard->language + "]" : std::string());
    Json answer = Json::object();
    answer["text"] = text;
    if (heard->language) answer["language"] = *heard->language;
    // Goes through text to keep float noise out of the JSON. A length of 2.1f cast straight to
    // double would print as 2.0999999046325684; its shortest text "2.1" parses back to the double
    // that prints as 2.1.
    answer["seconds"] = std::stod(shortest_float(heard->seconds.value_or(clip_length)));
    answer["provider"] = vendor->id();
    answer["model"] = model->id;
    return net::Response::json(answer);
}

}  // namespace

void register_hearing_routes(Routes& routes) {
    routes.get("/api/hearing", list_hearing);
    // The name in braces must stay "provider", the parameter that transcribe looks up.
    routes.post("/api/hearing/{provider}/transcribe", transcribe);
}

}  // namespace quorvane::server
