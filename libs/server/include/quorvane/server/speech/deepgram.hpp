#pragma once
// Deepgram speech: its Flux and Aura-2 voices and descriptor. The host is
// the setting QUORVANE_PROVIDER_HOST_DEEPGRAM (provider_hosts.hpp).
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server {

const SpeechVendor& deepgram_speech();

}  // namespace quorvane::server
