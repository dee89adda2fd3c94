#pragma once
// The user's added voices live in one document on the maker's account
// service (GET /api/v1/speech-voices: {"voices": [...], "seeded": [...]}),
// reached through api_url() with the stored account token; the token goes
// nowhere else. A refresh reads the document, asks the service once per
// vendor to seed that vendor's starter voices while `seeded` does not name
// it, and replaces the process-wide copy (vendors.hpp). Failures are whole
// sentences for the callers to pass on; nothing here logs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server {

struct AddedVoicesFile {
    std::vector<AddedVoice> voices;
    std::vector<std::string> seeded;
    // Both members required; nothing but white space may follow.
    static Result<AddedVoicesFile> read(std::string_view text);
};

// api_url("/api/v1/speech-voices" + suffix).
std::string voices_account_url(std::string_view suffix);
// The account token, or "Not signed in to Quorvane, so your voices cannot be
// read or saved: {}".
Result<std::string> voices_account_token();
// One user agent "quorvane-studio", 10 s per whole request.
const net::HttpClient& voices_http_client();
Result<AddedVoicesFile> fetch_added_voices(const std::string& token);
// `message` + " (" + status text + "): " + the first 200 characters of the body.
std::string account_failure_text(std::string_view message, const net::ClientResponse& answer);
// Reads, seeds where needed, and replaces the copy; the copy is untouched on failure.
Status refresh_added_voices();
AddedVoice added_voice_from_info(std::string_view provider, const VoiceInfo& voice);

}  // namespace quorvane::server
