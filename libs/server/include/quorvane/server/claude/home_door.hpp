#pragma once
// The companion's home doors: one long-lived agent runner per companion
// conversation, serving its turns one after another on its standard input.
//
// A door turn (POST /api/claude/query with "home": true) opens the
// conversation's door, reuses it (a turn line, op "turn"), or replaces an
// idle door whose Anthropic key changed. The door task reads the runner's
// output line by line and hands it to the turn at the front of the waiting
// turns; three marker lines steer it:
//
//   ": home-turn-end"   the front turn is finished (its stream ends)
//   ": home-turn-self"  the runner starts a turn of its own (AgentTurnStarted,
//                       lane "home"), kept until the page attends it
//   ": home-turn-join"  the runner's own turn is handed to the next waiting turn
//
//   POST /api/claude/home/attend {"conversation_id"}  -> the oldest self turn's stream, or 204
//   POST /api/claude/home/close  {"conversation_id"}  -> {"closed":bool,"ok":true}
//
// A door runner is stopped (its process group) and reaped when its door
// closes or is replaced and it does not end by itself within a short grace;
// a self turn nobody attends keeps at most a bounded amount of output.
#include <cstddef>
#include <string>

namespace quorvane::server {

class Routes;

// Output a self turn keeps while nobody attends it; past it the oldest goes.
inline constexpr std::size_t kSelfTurnKeptBytes = 8 * 1024 * 1024;

// True when the conversation had a door.
bool close_home_door(const std::string& conversation_id);

// Registers the two routes and makes door turns of /api/claude/query reach the doors.
void register_home_door_routes(Routes& routes);

}  // namespace quorvane::server
