#pragma once
// The editor's channels (tabs) of the current store and their key/value state:
//   GET    /api/channels                   the row, by position
//   POST   /api/channels                   {"id","label","icon","target_type","target_path","view_mode"?}
//   PUT    /api/channels/{id}              the present members of {"view_mode","label","target_type","target_path","icon"}
//   DELETE /api/channels/{id}              -> {"next_active": id or null}
//   PUT    /api/channels/{id}/active       -> {"ok":true}
//   GET    /api/channels/{id}/state        every key, sorted
//   PUT    /api/channels/{id}/state        an object of keys to write
//   GET    /api/channels/{id}/state/{key}  one value (404 "channel state key not found")
//   PUT    /api/channels/{id}/state/{key}  any JSON value
// Values are stored as compact JSON text and answered as JSON again (text
// that is not JSON as a string).
namespace quorvane::server {

class Routes;

void register_channel_routes(Routes& routes);

}  // namespace quorvane::server
