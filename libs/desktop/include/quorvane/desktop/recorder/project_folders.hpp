#pragma once
// The recorder's source of the projects the server has registered: the
// server's own list, asked on loopback with the window's token.
#include <cstdint>
#include <memory>

#include "quorvane/desktop/recorder/web_files.hpp"

namespace quorvane::desktop {
class LocalToken;
}

namespace quorvane::desktop::screen_recorder::web {

// GET /api/projects of the server on 127.0.0.1:`port`; none when it does not
// answer with a list (then the caller reads projects.json).
ProjectFolders server_project_folders(std::uint16_t port, std::shared_ptr<const LocalToken> token);

}  // namespace quorvane::desktop::screen_recorder::web
