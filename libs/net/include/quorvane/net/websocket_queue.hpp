#pragma once
// How much a WebSocket sender holds for its peer, for producers that bound
// what a slow peer may cost.
#include <cstddef>

#include "quorvane/net/websocket.hpp"

namespace quorvane::net {

// Bytes of the frames queued (or being written) and not yet written.
std::size_t queued_bytes(WebSocketSender& sender);

}  // namespace quorvane::net
