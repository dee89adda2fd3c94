#pragma once
// Private to the speech area: Deepgram's voice table.
#include <array>

#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server::speech_detail {

extern const std::array<BuiltinVoice, 126> kDeepgramVoices;

}  // namespace quorvane::server::speech_detail
