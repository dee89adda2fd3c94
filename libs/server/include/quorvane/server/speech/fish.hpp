#pragma once
// Fish Audio: speech as streamed 24 kHz mono PCM over POST /v1/tts, the key
// check that speaks "Ready.", and the search of its public voice library.
// The host is the setting QUORVANE_PROVIDER_HOST_FISH (provider_hosts.hpp).
#include <string>
#include <string_view>

#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server {

const SpeechVendor& fish_speech();

// The byte carried between the chunks of one streamed answer.
struct PcmCarry {
    bool held = false;
    char byte = 0;
};
// Keeps 16-bit samples whole across chunk borders: the carried byte goes in
// front of `chunk`, and an odd last byte is carried to the next call.
std::string align_pcm_chunk(PcmCarry& carry, std::string_view chunk);

// The failure of a refusing status and its body; `key`, the key the request
// carried, is masked in the vendor's words.
Error fish_speech_failure(int status, std::string_view body, std::string_view key = {});

// The model id of a bare id or of a link ending in one: 32 hex digits,
// lowercased; none otherwise.
std::optional<std::string> fish_model_id(std::string_view text);

// One library model as a search row; none when it is not a trained
// text-to-speech voice with an id and a title.
std::optional<VoiceRow> fish_voice_row(const base::OrderedJson& model);

// The first character of every space-separated word in upper case.
std::string title_case_words(std::string_view text);

}  // namespace quorvane::server
