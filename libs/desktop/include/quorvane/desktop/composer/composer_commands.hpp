#pragma once
// The flow library's native commands (list, get, save, delete, autosave,
// the component palette, stopping a run, a fresh conversation) and the sink
// that forwards a run's events to the page.
#include <functional>

#include "quorvane/agents/flow_event.hpp"
#include "quorvane/desktop/commands/app_events.hpp"
#include "quorvane/desktop/commands/command_bodies.hpp"

namespace quorvane::desktop::composer {

void plug_composer_commands(CommandBodies& bodies);

// Sends each event as compact JSON (keys in byte order) on the page's
// channel; an event that cannot be written or sent is dropped, the run goes on.
std::function<void(const agents::FlowEvent&)> flow_event_sink(Channel channel);

// The palette with each known tool's identifier filled in.
Json component_palette();

}  // namespace quorvane::desktop::composer
