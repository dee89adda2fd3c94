#pragma once
// The trigger daemon's log: one line "[<local time>] <message>" on standard
// output, with no levels and no file.
#include <string_view>

namespace quorvane::radu {

void log_line(std::string_view message);

}  // namespace quorvane::radu
