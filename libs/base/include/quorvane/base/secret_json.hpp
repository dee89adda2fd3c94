#pragma once
// Reading files that hold secrets (keys, tokens).
#include "quorvane/base/json.hpp"

namespace quorvane::base {

// A failure names the position only, never the text around it: nlohmann's
// "last read" snippet would quote a key to the answer and the log.
JsonReadOptions secret_file_json_options();

}  // namespace quorvane::base
