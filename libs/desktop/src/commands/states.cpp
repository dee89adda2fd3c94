#include "quorvane/desktop/commands/states.hpp"

#include "quorvane/base/paths.hpp"

namespace quorvane::desktop {

void register_default_states(ManagedStates& states) {
    states.emplace<LocalToken>();
    states.emplace<RaduProcess>();
    states.emplace<ServerProcess>();
    states.emplace<VizedeProcess>();
    states.emplace<screen_recorder::RecorderState>();
    states.emplace<pixels::PixelSessions>();
    states.emplace<machine::MachineState>();
    states.emplace<updater::PendingUpdate>();
    states.emplace<composer::ComposerState>(home_data_dir());
    states.emplace<screen_recorder::web::WebFiles>();
}

}  // namespace quorvane::desktop
