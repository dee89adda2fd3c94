#pragma once
// The global scripts put into the top frame of every page before its own
// scripts: the bridge (window.__QUORVANE_BRIDGE__) and the updater's
// addition to it.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::desktop {

// core.invoke, core.Channel, event.listen/emit, window.getCurrent(), and
// window dragging from elements marked data-quorvane-drag-region. Calls go as
// POST quorvane://localhost/ipc/<name>.
std::string bridge_script();
// Adds `updater` (check, install) to the bridge when the bridge exists.
std::string updater_script();
// `text` as a JavaScript string literal (bytes that are not UTF-8 become U+FFFD).
std::string js_text(std::string_view text);
// The script that tells the page its server: window.__QUORVANE_API_BASE__.
std::string api_base_script(int port);
// The script that hands the window's call key to the bridge, which takes it
// out of the page's reach before any of the page's own scripts run.
std::string call_key_script(std::string_view key);
// `source` wrapped so that it runs only in a document of one of `origins`
// ("quorvane://localhost", "http://localhost:5173").
std::string own_documents_only(std::string_view source, const std::vector<std::string>& origins);

}  // namespace quorvane::desktop
