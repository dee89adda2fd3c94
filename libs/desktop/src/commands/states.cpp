#include "quorvane/desktop/commands/states.hpp"

#include "quorvane/base/paths.hpp"

namespace quorvane::desktop {

composer::ComposerState composer::new_composer_state() {
    ComposerState state;
    state.flows = home_data_dir() / "flows";
    state.autosave = state.flows / ".autosave";
    return state;
}

void register_default_states(ManagedStates& states) {
    states.emplace<LocalToken>();
    states.emplace<RaduProcess>();
    states.emplace<ServerProcess>();
    states.emplace<VizedeProcess>();
    states.emplace<screen_recorder::RecorderState>();
    states.emplace<pixels::PixelSessions>();
    states.emplace<machine::MachineState>();
    states.emplace<updater::PendingUpdate>();
    states.emplace<composer::ComposerState>(composer::new_composer_state());
    states.emplace<screen_recorder::web::WebFiles>();
}

}  // namespace quorvane::desktop
