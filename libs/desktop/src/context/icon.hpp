#pragma once
#include <string>

#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {

// The embedded icons/32x32.png as 32 x 32 RGBA pixels (4,096 bytes).
Result<Bytes> decode_window_icon();

}  // namespace quorvane::desktop
