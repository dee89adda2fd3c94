#pragma once
// The global scripts put into the top frame of every page before its own
// scripts: the bridge (window.__QUORVANE_BRIDGE__) and the updater's
// addition to it.
#include <string>

namespace quorvane::desktop {

// core.invoke, core.Channel, event.listen/emit, window.getCurrent(), and
// window dragging from elements marked data-quorvane-drag-region. Calls go as
// POST quorvane://localhost/ipc/<name>.
std::string bridge_script();
// Adds `updater` (check, install) to the bridge when the bridge exists.
std::string updater_script();
// The script that tells the page its server: window.__QUORVANE_API_BASE__.
std::string api_base_script(int port);

}  // namespace quorvane::desktop
