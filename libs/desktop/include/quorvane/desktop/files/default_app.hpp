#pragma once
// Opening an address or a file with the user's default handler, through GIO
// (the handlers registered in mimeapps.list / the .desktop database); never
// through a shell, so nothing in the target is read as a command.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::desktop {

// A target with a URI scheme opens as that URI; anything else is a path.
// A local file that is executable, or a ".desktop" launcher, is refused with
// "'{}' is a program; it is not opened". None on success, else the handler's
// own error text.
std::optional<std::string> open_with_default_app(std::string_view target);

}  // namespace quorvane::desktop
