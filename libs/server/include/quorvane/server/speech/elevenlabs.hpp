#pragma once
// ElevenLabs speech: its premade voices and descriptor. The host is the
// setting QUORVANE_PROVIDER_HOST_ELEVENLABS (provider_hosts.hpp).
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server {

const SpeechVendor& elevenlabs_speech();

// The failure of a refusing status: the vendor's `detail` (text, the `msg`
// of each entry of a list, or an object's `message`), else the body, else
// the status.
Error elevenlabs_speech_failure(int status, std::string_view body);
// The same for a voice look-up, which names a key without the Voices permission.
Error elevenlabs_lookup_failure(int status, std::string_view body);
// The 20-letter-and-digit voice id in a bare id, a link ending in one, or a
// link with voiceId=; none otherwise.
std::optional<std::string> elevenlabs_voice_id(std::string_view text);
// A member of a voice record, else the same member of its `labels`; trimmed.
std::string elevenlabs_field(const base::OrderedJson& record, std::string_view name);
// "middle_aged" -> "Middle Aged"; "standard" and blank give "".
std::string humanize_label(std::string_view text);
// A search row of a voice record (shared: from the voice library).
std::optional<VoiceRow> elevenlabs_voice_row(const base::OrderedJson& record, bool shared);

}  // namespace quorvane::server
