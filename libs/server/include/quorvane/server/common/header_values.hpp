#pragma once
// What a request header to an outside vendor can carry, and the refusal of a
// key that none can. Every key check (model providers, speech vendors) and
// every vendor call that sends a stored key uses these, so a key with a line
// break is the caller's mistake (400) wherever it turns up, never a vendor
// that "cannot be reached".
#include <string_view>

#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

// No line break and no other control character (a tab is allowed).
bool header_can_carry(std::string_view value);

// The sentence of that refusal.
inline constexpr std::string_view kUnsendableKeySentence = "The key has characters a header cannot carry.";

// A key given to be checked and stored: BadRequest with kUnsendableKeySentence
// when no header can carry it, before any vendor is asked.
ApiResult<void> check_key_sendable(std::string_view key);

}  // namespace quorvane::server
