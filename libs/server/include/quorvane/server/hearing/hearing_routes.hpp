#pragma once
// The hearing routes:
//
//   GET  /api/hearing                         the five vendors, their models and key state
//   POST /api/hearing/{provider}/transcribe?model=&language=
//        raw 16-bit PCM; x-quorvane-audio-rate (16000) and
//        x-quorvane-audio-channels (1) describe it
//
// Every check of the clip, the model and the language runs before a key is
// read or a byte leaves the machine; nothing is stored.
#include "quorvane/server/common/routes.hpp"

namespace quorvane::server {

void register_hearing_routes(Routes& routes);

}  // namespace quorvane::server
