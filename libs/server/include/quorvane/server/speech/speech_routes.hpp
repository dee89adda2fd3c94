#pragma once
// The speech routes:
//
//   GET    /api/speech                    every vendor with its voices and key state
//   PUT    /api/speech/keys/{provider}    store a key the vendor accepted
//   DELETE /api/speech/keys/{provider}    remove a vendor's key
//   POST   /api/speech/{provider}/speak   raw PCM ("audio/pcm", s16le), streamed
//   GET    /api/speech/{provider}/voices/find?q=   the vendor's library, rows marked on_list
//   POST   /api/speech/{provider}/voices           save a found voice on the account service
//   DELETE /api/speech/{provider}/voices/{voice_id}  remove one (404 there counts as gone)
//
// A vendor failure is answered with its own sentence: 400 when the vendor
// refused the request or the key, 409 without a key, 500 otherwise. Once the
// audio has begun, a failure cuts the body off (no last chunk), and a page
// that stops reading closes the vendor's connection.
#include <optional>

#include "quorvane/base/json_members.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/speech/keys.hpp"
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server {

// The query of the voice search: `q`, the empty text when absent.
struct VoiceFindQuery {
    std::string q;
};
void read_query(net::QueryReader& reader, VoiceFindQuery& query);

// The body of the voice add: {"voice_id": "..."}.
struct AddVoiceBody {
    std::string voice_id;
    static Result<AddVoiceBody> read(std::string_view body);
};

// How the numbers of a speed range are written: the GET list writes them
// widened from 32 bits (0.699999988079071), the single answers in their
// shortest 32-bit form (0.7).
enum class SpeedForm { Widened, Shortest };

// One vendor as the page sees it, members in their fixed order.
base::OrderedJson speech_provider_view(const SpeechVendor& vendor, const std::optional<SpeechKey>& key,
                                       SpeedForm form = SpeedForm::Shortest);

void register_speech_routes(Routes& routes);

}  // namespace quorvane::server
