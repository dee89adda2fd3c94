#pragma once
// The remote service's account token (the daemon's file `token`) is named in
// messages by its fixed prefix only, never shown; the shipper's redaction
// recognises tokens of this form in shipped text.
#include <string_view>

namespace quorvane::vizede {

inline constexpr std::string_view kAccountTokenPrefix = "qvp_";

}  // namespace quorvane::vizede
