#pragma once
// The server's push events: one ServerEvent per happening, published on the
// event bus (AppState::events) and streamed to every open GET /api/events.
// Its JSON form is {"type":"<variant>","payload":{<fields in order>}} with an
// absent optional field written as null (core/core_event.hpp holds the
// variants and their fields).
//
//   state.events->publish(core::events::ProjectRemoved{path});
#include <string>
#include <string_view>

#include "quorvane/core/core_event.hpp"

namespace quorvane::server {

using ServerEvent = core::CoreEvent;
namespace server_events = core::events;

// The compact JSON text of an event as one stream message carries it.
// Invalid UTF-8 in texts becomes U+FFFD.
std::string server_event_text(const ServerEvent& event);

// The message that opens a stream while a reindex runs:
// {"payload":{"root":"<root>"},"type":"IndexScanStarted"} (members by name).
std::string scan_started_text(std::string_view root);

}  // namespace quorvane::server
