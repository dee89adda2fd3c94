/*
 * Answers the /api/speech routes: listing providers, storing and removing keys, speaking, and
 * finding, adding and removing voices. Handlers with a provider in their path look the vendor up
 * first, then call the vendor, the key store or the account service and turn failures into
 * ApiError replies. Adding or removing a voice changes the account's list first and then refreshes
 * the in-process copy, from which the voice lists are built. Speaking differs from the rest: its
 * response is returned while a pool thread is still feeding audio into it.
 */
#include "quorvane/server/speech/speech_routes.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/net/sse.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/common/safe_slug.hpp"
#include "quorvane/server/providers/speech_keys.hpp"
#include "quorvane/server/speech/added_voices.hpp"

namespace quorvane::server {

namespace {

using Json = base::OrderedJson;

auto log() { return base::logger("quorvane_server::speech"); }

// Pieces of audio waiting for the page; the vendor waits while they pile up.
constexpr std::size_t kWaitingPieces = 16;

// A key of nothing but whitespace counts as no key, for the view as well as for speaking.
bool usable(const std::optional<SpeechKey>& key) { return key && !base::trim_unicode_whitespace(key->api_key).empty(); }

double speed_number(float value, SpeedForm form) {
    // Widening keeps the float's rounding: 0.7f becomes about 0.699999988. The other form goes
    // through the shortest text, "0.7", and yields the double 0.7.
    if (form == SpeedForm::Widened) return static_cast<double>(value);
    return std::stod(shortest_float(value));
}

ApiResult<const SpeechVendor*> vendor_of(const net::Request& request) {
    const std::string id(request.param("provider").value_or(""));
    const SpeechVendor* vendor = speech_vendor(id);
    // On success the pointer is never null, so callers use it without a check.
    if (!vendor) return std::unexpected(ApiError::not_found("Unknown speech provider '" + id + "'"));
    return vendor;
}

RouteResult list_speech(AppState&, net::Request&) {
    std::optional<std::string> voices_error;
    // A failed refresh does not fail the listing: the message goes into voices_error, and the
    // voices come from the last copy or, if there is none yet, from the starter voices. Keys that
    // cannot be read do fail it.
    if (auto refreshed = refresh_added_voices(); !refreshed) {
        log()->warn("speech: the user's voices were not read: {}", refreshed.error().message);
        voices_error = refreshed.error().message;
    }
    auto keys = load_speech_keys();
    if (!keys) return std::unexpected(ApiError::internal("Read speech keys: " + keys.error().message));
    Json providers = Json::array();
    for (const SpeechVendor* vendor : speech_vendors()) {
        std::optional<SpeechKey> key;
        // The `!key` test keeps the first match, which is also the entry store_speech_key would
        // change.
        for (const auto& stored : *keys)
            if (!key && stored.provider == vendor->id()) key = stored;
        providers.push_back(speech_provider_view(*vendor, key, SpeedForm::Widened));
    }
    // Written with its keys sorted by name.
    nlohmann::json answer = base::to_json_value(providers);
    // voices_error is written as null when the refresh worked, so the member is present either
    // way.
    return net::Response::json(
        nlohmann::json{{"providers", std::move(answer)},
                       {"voices_error", voices_error ? nlohmann::json(*voices_error) : nlohmann::json(nullptr)}});
}

RouteResult store_key(AppState&, net::Request& request) {
    auto body = QV_TRY(read_json_body<KeyInput>(request));
    const SpeechVendor* vendor = QV_TRY(vendor_of(request));
    // The trimmed key is the one checked and saved: " abc " is stored as "abc".
    const std::string key(base::trim_unicode_whitespace(body.api_key));
    if (key.empty()) return std::unexpected(ApiError::bad_request("The key is empty."));
    QV_TRY(check_key_sendable(key));
    // The vendor is asked before the save, so a key it turns down does not reach the file and an
    // earlier stored key stays in place.
    if (auto checked = vendor->check_key(speech_http_client(), key); !checked)
        return std::unexpected(ApiError::from(checked.error(), kSpeechReplies));
    auto stored = store_speech_key(vendor->id(), key);
    if (!stored) return std::unexpected(ApiError::internal("Save speech key: " + stored.error().message));
    return net::Response::json(speech_provider_view(*vendor, *stored));
}

RouteResult remove_key(AppState&, net::Request& request) {
    const SpeechVendor* vendor = QV_TRY(vendor_of(request));
    auto removed = remove_speech_key(vendor->id());
    // Two layers: the outer result says whether the file could be read and written, the inner bool
    // whether the provider had an entry.
    if (!removed) return std::unexpected(ApiError::internal("Remove speech key: " + removed.error().message));
    if (!*removed)
        return std::unexpected(ApiError::not_found("No key stored for " + std::string(vendor->display_name())));
    return net::Response::empty(204);
}

// Passes the audio on piece by piece on a pool thread of its own; a failure
// cuts the body off, a page that went away stops the vendor.
net::Response stream_audio(SpeechAudio audio) {
    // The channel is bounded, and its two ends run apart: the worker below fills it while the
    // server sends from it.
    auto channel = net::SseChannel::create(kWaitingPieces);
    auto response = net::Response::chunked(channel, "audio/pcm");
    response.headers.set("Cache-Control", "no-store");
    // Raw samples carry no description of themselves, so format, rate and channel count travel as
    // headers. At 24000 Hz with one channel, two bytes a sample make 48000 bytes a second.
    response.headers.set("x-quorvane-audio-format", "s16le");
    response.headers.set("x-quorvane-audio-rate", std::to_string(audio.sample_rate));
    response.headers.set("x-quorvane-audio-channels", std::to_string(audio.channels));
    // The page runs on its own origin (the desktop's scheme): without this it
    // could not read the audio's format and would play it at the wrong rate.
    response.headers.set("Access-Control-Expose-Headers",
                         "x-quorvane-audio-format, x-quorvane-audio-rate, x-quorvane-audio-channels");
    std::shared_ptr<AudioChunks> chunks = std::move(audio.chunks);
    // Must be registered before the worker starts, since the next statement moves `chunks` away.
    // The weak pointer keeps this callback from holding the vendor's stream after the worker has
    // let go of it. stop() may arrive while the worker is inside next(), so an AudioChunks has to
    // allow both at once.
    channel->on_close([weak = std::weak_ptr<AudioChunks>(chunks)] {
        if (auto alive = weak.lock()) alive->stop();
    });
    net::spawn_blocking([channel, chunks = std::move(chunks)] {
        // next() has three outcomes: none at the end, an error, or a piece of audio.
        while (auto item = chunks->next()) {
            if (!*item) {
                // The status and headers are already settled by now, so a late failure can no
                // longer become an error reply. Aborting lets the client tell a broken body from a
                // complete one.
                channel->abort();
                return;
            }
            // A send that fails means nobody takes the audio any more, so the vendor is told to
            // stop instead of being read to its end.
            if (!channel->send_raw(std::move(**item))) {
                chunks->stop();
                return;
            }
        }
        // A reader that stopped ends next() too; that body is no normal end.
        if (channel->is_closed()) return;
        channel->close();
    });
    return response;
}

// Checks run from the cheapest to the dearest: body, vendor, text and voice, stored key, and the
// vendor's own call last.
RouteResult speak(AppState&, net::Request& request) {
    auto body = QV_TRY(read_json_body<SpeakRequest>(request));
    const SpeechVendor* vendor = QV_TRY(vendor_of(request));
    // The outcome does not matter here: without the user's voices a speak
    // still has the built-in and starter voices.
    if (!added_voices_cached()) (void)refresh_added_voices();
    // Run only for its refusals; the pick is dropped and the vendor receives the body as it came.
    // A bad request is thus turned down before the key file is read.
    if (auto pick = speech_pick_voice(*vendor, body); !pick)
        return std::unexpected(ApiError::from(pick.error(), kSpeechReplies));
    auto key = speech_key_for(vendor->id());
    if (!key) return std::unexpected(ApiError::internal("Read speech keys: " + key.error().message));
    // The outer result is known to be good here; `*key` is the optional entry, and usable() covers
    // both a missing and a blank one.
    if (!usable(*key))
        return std::unexpected(ApiError::conflict("No " + std::string(vendor->display_name()) +
                                                  " key yet. Add one on Models → Providers → Speech providers."));
    auto audio = vendor->speak(speech_http_client(), (*key)->api_key, body);
    // Failures known before streaming starts still get a proper error reply; later ones can only
    // cut the body off.
    if (!audio) return std::unexpected(ApiError::from(audio.error(), kSpeechReplies));
    return stream_audio(std::move(*audio));
}

// ---- voices ------------------------------------------------------------------

// The voice routes: the vendor must exist and be able to search its library.
ApiResult<const SpeechVendor*> voice_vendor_by_id(const net::Request& request) {
    const SpeechVendor* vendor = QV_TRY(vendor_of(request));
    if (!vendor->finds_voices())
        return std::unexpected(
            ApiError::bad_request(std::string(vendor->display_name()) + " voices cannot be added yet."));
    return vendor;
}

// The vendor's stored key; a blank one counts as none.
ApiResult<std::optional<SpeechKey>> read_speech_key(std::string_view id) {
    auto key = speech_key_for(id);
    if (!key) return std::unexpected(ApiError::internal("Read speech keys: " + key.error().message));
    // Turning a blank key into none lets callers test for presence alone.
    if (!usable(*key)) return std::optional<SpeechKey>();
    return std::move(*key);
}

// A voice search takes the key as optional, so a missing one is passed on as none, where speak
// would answer with a conflict.
std::optional<std::string> api_key_of(const std::optional<SpeechKey>& key) {
    return key ? std::optional<std::string>(key->api_key) : std::nullopt;
}

// The first row whose voice id equals `id`, ASCII letters compared without case.
std::optional<VoiceRow> pick_found_voice(std::vector<VoiceRow> rows, std::string_view id) {
    // The rows were handed over by value, so the matching one can be moved out. "AbC" matches
    // "abc"; a row that merely contains the id does not match.
    for (auto& row : rows)
        if (base::iequals_ascii(row.voice.id, id)) return std::move(row);
    return std::nullopt;
}

RouteResult find_voices(AppState&, net::Request& request) {
    const auto query = QV_TRY(net::query<VoiceFindQuery>(request));
    const SpeechVendor* vendor = QV_TRY(voice_vendor_by_id(request));
    const auto key = QV_TRY(read_speech_key(vendor->id()));
    auto rows = vendor->find_voices(speech_http_client(), api_key_of(key), query.q);
    if (!rows) return std::unexpected(ApiError::from(rows.error(), kSpeechReplies));
    // Ids the provider already shows, built-in ones as well as added ones, against which the found
    // rows are marked.
    std::vector<std::string> listed;
    for (auto& voice : speech_voices_for(*vendor)) listed.push_back(std::move(voice.id));
    auto marked = mark_voices_on_list(std::move(*rows), listed, [](const VoiceRow& row) { return row.voice.id; });
    // Free-form objects: keys sorted by name.
    nlohmann::json voices = base::to_json_value(Json(std::move(marked)));
    return net::Response::json(nlohmann::json{{"voices", std::move(voices)}});
}

// For requests that got no answer at all; answers with a failure status go through
// account_failure_text instead.
std::string unreachable_account(const Error& error) { return "The Quorvane server is unreachable: " + error.message; }

// The body supplies only an id. The vendor's own search supplies the details that are saved, so an
// id the vendor does not return cannot be added.
RouteResult add_voice(AppState&, net::Request& request) {
    const auto body = QV_TRY(read_json_body<AddVoiceBody>(request));
    const SpeechVendor* vendor = QV_TRY(voice_vendor_by_id(request));
    const std::string id(base::trim_unicode_whitespace(body.voice_id));
    if (id.empty()) return std::unexpected(ApiError::bad_request("Which voice? The id is empty."));
    const auto key = QV_TRY(read_speech_key(vendor->id()));
    // The id serves as search text and may bring back several rows, so the exact one is picked
    // afterwards.
    auto rows = vendor->find_voices(speech_http_client(), api_key_of(key), id);
    if (!rows) return std::unexpected(ApiError::from(rows.error(), kSpeechReplies));
    auto row = pick_found_voice(std::move(*rows), id);
    if (!row)
        return std::unexpected(
            ApiError::bad_request(std::string(vendor->display_name()) + " has no voice '" + id + "'."));
    const AddedVoice voice = added_voice_from_info(vendor->id(), row->voice);
    auto token = voices_account_token();
    if (!token) return std::unexpected(ApiError::internal(token.error().message));
    // Uses the to_json for AddedVoice, so the saved members follow that type's record form.
    Json saved = voice;
    auto post = net::ClientRequest::json("POST", voices_account_url(""), base::to_json_value(saved));
    post.headers.set("Authorization", "Bearer " + *token);
    auto answer = voices_http_client().send(post);
    if (!answer) return std::unexpected(ApiError::internal(unreachable_account(answer.error())));
    if (!answer->ok())
        return std::unexpected(ApiError::internal(account_failure_text("Saving the voice failed", *answer)));
    // The voice is already saved on the account by now: an error from here on means that the local
    // copy was not renewed, not that the save failed.
    if (auto refreshed = refresh_added_voices(); !refreshed)
        return std::unexpected(ApiError::internal(refreshed.error().message));
    // Built after the refresh, because the view reads its voices from the renewed copy.
    return net::Response::json(speech_provider_view(*vendor, key));
}

RouteResult remove_voice(AppState&, net::Request& request) {
    // Uses the plain vendor lookup, so a voice can be removed even when its vendor offers no voice
    // search.
    const SpeechVendor* vendor = QV_TRY(vendor_of(request));
    const std::string id(base::trim_unicode_whitespace(request.param("voice_id").value_or("")));
    auto token = voices_account_token();
    if (!token) return std::unexpected(ApiError::internal(token.error().message));
    net::ClientRequest remove;
    remove.method = "DELETE";
    remove.url = voices_account_url("/" + std::string(vendor->id()) + "/" + safe_slug(id));
    remove.headers.set("Authorization", "Bearer " + *token);
    auto answer = voices_http_client().send(remove);
    if (!answer) return std::unexpected(ApiError::internal(unreachable_account(answer.error())));
    // A voice the service no longer has is gone either way.
    if (!answer->ok() && answer->status != 404)
        return std::unexpected(ApiError::internal(account_failure_text("Removing the voice failed", *answer)));
    // Also done after a 404, which drops a voice that only the local copy still lists.
    if (auto refreshed = refresh_added_voices(); !refreshed)
        return std::unexpected(ApiError::internal(refreshed.error().message));
    return net::Response::empty(204);
}

}  // namespace

void read_query(net::QueryReader& reader, VoiceFindQuery& query) { reader.with_default("q", query.q); }

Result<AddVoiceBody> AddVoiceBody::read(std::string_view body) {
    return AddVoiceBody{QV_TRY(read_text_member_body(body, "voice_id", "AddInput"))};
}

// The stored key itself is not put in the view, only its masked hint, and that only when the key
// is usable.
Json speech_provider_view(const SpeechVendor& vendor, const std::optional<SpeechKey>& key, SpeedForm form) {
    const auto voices = speech_voices_for(vendor);
    // The vendor's default is used only if the list contains it; otherwise the first voice stands
    // in, and with no voices the value is empty. speech_pick_voice falls back in the same order,
    // so the page shows the voice that a request without one would get.
    std::string default_voice;
    for (const auto& voice : voices)
        if (default_voice.empty() && voice.id == vendor.default_voice()) default_voice = voice.id;
    if (default_voice.empty() && !voices.empty()) default_voice = voices.front().id;

    Json view = Json::object();
    view["id"] = vendor.id();
    view["display_name"] = vendor.display_name();
    view["configured"] = usable(key);
    if (usable(key)) view["key_hint"] = key_hint(*key);
    view["default_voice"] = default_voice;
    view["voices"] = voices;
    view["finds_voices"] = vendor.finds_voices();
    const SpeedRange speed = vendor.speed_range();
    view["speed"] = Json{{"min", speed_number(speed.min, form)},
                         {"max", speed_number(speed.max, form)},
                         {"default", speed_number(speed.fallback, form)}};
    // The member is left out, not null, for a vendor without this dial.
    if (const auto dial = vendor.expressivity())
        view["expressivity"] = Json{{"min", int{dial->min}}, {"max", int{dial->max}}, {"default", int{dial->fallback}}};
    view["max_chars"] = vendor.max_chars();
    view["text_guide"] = vendor.text_guide();
    return view;
}

// The names in braces must match those the handlers pass to request.param: `provider` and
// `voice_id`.
void register_speech_routes(Routes& routes) {
    routes.get("/api/speech", list_speech);
    routes.put("/api/speech/keys/{provider}", store_key);
    routes.del("/api/speech/keys/{provider}", remove_key);
    routes.post("/api/speech/{provider}/speak", speak);
    routes.get("/api/speech/{provider}/voices/find", find_voices);
    routes.post("/api/speech/{provider}/voices", add_voice);
    routes.del("/api/speech/{provider}/voices/{voice_id}", remove_voice);
}

}  // namespace quorvane::server
