#pragma once
// The failure of a provider's key test or model list, and the pieces every
// provider client uses to word one.
//
// Sentences begin with the provider's display name and are ready to show:
// "OpenRouter unreachable: ...", "OpenRouter rejected the key: ...",
// "OpenRouter models list failed (500 Internal Server Error): ...".
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The three failures, as quorvane::Error: KeyRejected (the provider refused
// the key, or no header can carry it: answered 400), Upstream (another
// failure status, or an unexpected answer: 500), Unreachable (the provider
// could not be reached at all: 502). The one table answers them; the
// sentence goes unchanged.
inline Error provider_key_rejected(std::string message) { return {Error::Kind::KeyRejected, std::move(message)}; }
inline Error provider_failed(std::string message) { return {Error::Kind::Upstream, std::move(message)}; }
// "<display_name> unreachable: <why>".
inline Error provider_unreachable(std::string_view display_name, std::string_view why) {
    return {Error::Kind::Unreachable, std::string(display_name) + " unreachable: " + std::string(why)};
}

// The provider's own words in a failed answer: the string at `pointer` when
// the body is JSON and holds one there, else the body's first 200 characters
// (invalid UTF-8 replaced).
std::string provider_message(std::string_view body, std::string_view pointer = "/error/message");

// The error with every occurrence of `api_key` in its sentence replaced by
// "[key]": a provider that quotes the key back must not carry it into
// replies and logs. Keys shorter than 6 characters are left alone.
Error without_key(Error error, std::string_view api_key);

// without_key for the key as the user gave it and again as trimmed, for a
// caller that sends the key as given: the vendor may quote back either form.
Error without_key_or_trimmed(Error error, std::string_view api_key);

// A provider's answer of a failure status in its own words: KeyRejected
// "<display_name> rejected the key: <message>" for 401 and 403, else Failed
// "<display_name> <context> failed (<status words>): <message>".
Error failed_answer(std::string_view display_name, int status, std::string_view context, std::string_view message);

// Failed "<display_name> <what>: unexpected shape: <why>", for an answer that
// is not the record the provider documents.
Error unexpected_shape(std::string_view display_name, std::string_view what, std::string_view why);

// "429 Too Many Requests"; "599 <unknown status code>" for a number without
// a standard reason phrase.
std::string status_words(int status);

}  // namespace quorvane::server
