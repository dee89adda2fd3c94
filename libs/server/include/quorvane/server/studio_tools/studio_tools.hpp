#pragma once
// The server's way to the Studio page for the tools only the page can carry
// out (speak, open in an editor, switch studio, texture from pictures): a
// request goes out as a StudioToolRequested event on the event bus and the
// caller waits until the page posts its answer to
// POST /api/studio-tools/{id}/answer, or until the wait runs out.
//
//   auto door = std::make_shared<StudioToolsDoor>(state.events);
//   dispatcher.with_studio(door);                 // the studio tools ask through it
//
// A waiting request blocks the thread it runs on; route handlers run on the
// blocking pool, which grows with the number of waiting jobs, so waits never
// hold the I/O threads and never starve other requests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/agent_tools/executor/doors.hpp"
#include "quorvane/base/error.hpp"
#include "quorvane/core/bus.hpp"

namespace quorvane::server {

class Routes;

// The page's answer: `output` (null when absent) and `is_error` (false when
// absent); also read from an array [output, is_error].
struct StudioAnswer {
    nlohmann::ordered_json output;
    bool is_error = false;
    static Result<StudioAnswer> read(std::string_view body);
};

// How long a request waits for its answer.
struct StudioWaits {
    std::chrono::milliseconds normal = std::chrono::seconds(45);
    std::chrono::milliseconds texture_from_pictures = std::chrono::seconds(240);
};

// The request's fields besides its id.
struct StudioRequest {
    std::string name;
    nlohmann::ordered_json input;
    std::optional<std::string> conversation_id;
    std::optional<std::string> agent_id;
};

// The id of a Studio request and of a picture waiting in the media inbox:
// the time since the Unix epoch in nanoseconds (0 before it) in lowercase hex
// without leading zeros, "-", and the process-wide counter in decimal. Both
// draw from the one counter (from 0, one up per id), so no two ids of a
// process are equal, even when the clock stands still or steps back.
std::string next_studio_id();
// The id's text for a time and a counter value: studio_id_text(255, 7) is "ff-7".
std::string studio_id_text(unsigned __int128 nanos_since_epoch, std::uint64_t counter);

// Publishes the request and waits for its answer: the answer's output; the
// page's failure (its output text, or its compact JSON); "The Studio is not
// listening: nothing can perform this here." at once when nobody has the
// event stream open; "The Studio did not answer within {} s." after the wait.
// The request's entry in the table of waiting requests is gone when this
// returns, whichever side finished first.
agent_tools::DoorAnswer ask_studio(core::EventSink& bus, StudioRequest request, const StudioWaits& waits = {});

// Hands the answer to the request waiting under `id`; true when a waiting
// request took it, false for an unknown, answered or timed-out id.
bool deliver_studio_answer(std::string_view id, StudioAnswer answer);

// The number of requests waiting now.
std::size_t pending_studio_request_count();

// The server's StudioDoor: the event bus it publishes on.
class StudioToolsDoor final : public agent_tools::StudioDoor {
public:
    explicit StudioToolsDoor(std::shared_ptr<core::EventSink> bus, StudioWaits waits = {})
        : bus_(std::move(bus)), waits_(waits) {}
    agent_tools::DoorAnswer ask(std::string_view tool_name, nlohmann::json input,
                                const agent_tools::ToolContext& context) override;

private:
    std::shared_ptr<core::EventSink> bus_;
    StudioWaits waits_;
};

// POST /api/studio-tools/{id}/answer -> {"ok":true,"delivered":bool}.
void register_studio_tool_routes(Routes& routes);

}  // namespace quorvane::server
