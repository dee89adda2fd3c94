/*
 * Keeps the local cache of a user's added voices in step with the copy held by their account. A
 * refresh takes the account token, fetches the document, sends starter voices for vendors that
 * have not had them, and fetches again if it sent any. The cache is set as the last step, so a
 * failure at any earlier point leaves it as it was. The helpers build the addresses, the signed
 * requests and the failure texts for these calls.
 */
#include "quorvane/server/speech/added_voices.hpp"

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "voice_forms.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

std::string unreachable(const Error& error) { return "The Quorvane server is unreachable: " + error.message; }

net::ClientRequest with_token(net::ClientRequest request, const std::string& token) {
    request.headers.set("Authorization", "Bearer " + token);
    return request;
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// Both members required.
template <>
struct RecordForm<server::AddedVoicesFile> {
    using M = server::AddedVoicesFile;
    static constexpr std::string_view expecting = "struct AddedVoicesFile";
    // The quoted names are the document's JSON keys. A C++ member can be renamed freely, but a
    // changed string here stops existing documents from being read.
    static constexpr std::array fields{
        field<&M::voices>("voices", Req),
        // The ids of the vendors given their starter voices.
        field<&M::seeded, listed_strings>("seeded", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

Result<AddedVoicesFile> AddedVoicesFile::read(std::string_view text) {
    const auto json = QV_TRY(base::parse_ordered_json_strict(text));
    return base::form::read_record_object<AddedVoicesFile>(json);
}

// The suffix is joined on as it is, so it brings its own slash: "/seed" gives
// /api/v1/speech-voices/seed, and "" the list itself.
std::string voices_account_url(std::string_view suffix) {
    return core::api_url("/api/v1/speech-voices" + std::string(suffix));
}

// Whatever kept the token from loading is reported as NoKey, with the first cause at the end of
// the message.
Result<std::string> voices_account_token() {
    auto token = core::load_account_token();
    if (!token)
        return fail(Error::Kind::NoKey,
                    "Not signed in to Quorvane, so your voices cannot be read or saved: " + token.error().message);
    return std::move(*token);
}

const net::HttpClient& voices_http_client() {
    // Built on the first call and shared from then on; C++ makes this first build happen once even
    // when threads race for it.
    static const net::HttpClient client([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio";
        options.timeouts.total = std::chrono::seconds(10);
        return options;
    }());
    return client;
}

std::string account_failure_text(std::string_view message, const net::ClientResponse& answer) {
    return std::string(message) + " (" + vendor_status_text(answer.status) +
           "): " + std::string(base::truncate_chars(answer.body, 200));
}

Result<AddedVoicesFile> fetch_added_voices(const std::string& token) {
    auto answer = voices_http_client().send(with_token(net::ClientRequest::get(voices_account_url("")), token));
    if (!answer) return fail(Error::Kind::Unreachable, unreachable(answer.error()));
    // The HTTP status travels along as the error's code, so a caller can tell a 401 from a 500
    // without reading the text.
    if (!answer->ok())
        return fail(Error(Error::Kind::Upstream, account_failure_text("Reading your voices failed", *answer))
                        .coded(answer->status));
    auto file = AddedVoicesFile::read(answer->body);
    if (!file)
        return std::unexpected(file.error().wrapped("Your voices came back unreadable: " + file.error().message));
    return std::move(*file);
}

AddedVoice added_voice_from_info(std::string_view provider, const VoiceInfo& voice) {
    // The values are matched by position, so they must follow the order in which AddedVoice
    // declares its members; two of the same type swapped would still compile.
    return AddedVoice{std::string(provider), voice.id,     voice.name,     voice.language,
                      voice.accent,          voice.gender, voice.character};
}

Status refresh_added_voices() {
    const std::string token = QV_TRY(voices_account_token());
    auto document = QV_TRY(fetch_added_voices(token));
    bool changed = false;
    for (const SpeechVendor* vendor : speech_vendors()) {
        const auto starters = vendor->starter_voices();
        if (starters.empty()) continue;
        // Only the seeded list decides, not the voices present, so a vendor on it is not given its
        // starters again after the user removed them.
        if (std::find(document.seeded.begin(), document.seeded.end(), vendor->id()) != document.seeded.end()) continue;
        nlohmann::json voices = nlohmann::json::array();
        for (const auto& row : starters) {
            Json one = added_voice_from_info(vendor->id(), voice_info_of(row, true));
            voices.push_back(base::to_json_value(one));
        }
        // A free-form object: its members (and each voice's) go out sorted.
        const nlohmann::json body{{"provider", std::string(vendor->id())}, {"voices", std::move(voices)}};
        auto answer = voices_http_client().send(
            with_token(net::ClientRequest::json("POST", voices_account_url("/seed"), body), token));
        if (!answer) return fail(Error::Kind::Unreachable, unreachable(answer.error()));
        if (!answer->ok())
            return fail(
                Error(Error::Kind::Upstream,
                      account_failure_text(
                          "Giving " + std::string(vendor->display_name()) + " its starter voices failed", *answer))
                    .coded(answer->status));
        changed = true;
    }
    // The first document was read before the starters were sent, so it lacks them; the second read
    // gets the account's own result.
    if (changed) document = QV_TRY(fetch_added_voices(token));
    set_added_voices_cache(std::move(document.voices));
    return {};
}

}  // namespace quorvane::server
