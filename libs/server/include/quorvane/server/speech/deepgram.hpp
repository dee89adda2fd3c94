#pragma once
// Deepgram speech: its Flux and Aura-2 voices and descriptor. The host is
// the setting QUORVANE_PROVIDER_HOST_DEEPGRAM (provider_hosts.hpp).
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server {

const SpeechVendor& deepgram_speech();

// What a text frame of the speech socket means for a voice of `family`:
// "Error" is a refusal; the end of speech is "Flushed", or "SpeechMetadata"
// for a Flux voice; anything else (unreadable frames too) is ignored.
enum class DeepgramVerdict { Ignore, EndOfSpeech, Refusal };
DeepgramVerdict deepgram_classify_message(std::string_view frame, std::string_view family);
// Refused "Deepgram refused the speech: {}" with the frame's description,
// message or err_msg (the first present), else "no reason given".
Error deepgram_refusal(std::string_view frame);
// A handshake answered with an HTTP status: the vendor's message (or
// err_msg, with its details), else the body, else the status.
Error deepgram_handshake_failure(int status, std::string_view body);

}  // namespace quorvane::server
