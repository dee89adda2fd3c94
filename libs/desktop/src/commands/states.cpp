#include "quorvane/desktop/commands/states.hpp"

#include <fcntl.h>

#include "quorvane/base/paths.hpp"

namespace quorvane::desktop {

std::optional<std::pair<pid_t, base::Fd>> SidecarSlot::exit_watch() const {
    std::lock_guard lock(mutex_);
    if (!child_ || child_->reaped() || child_->exit_fd() < 0) return std::nullopt;
    base::Fd copy(::fcntl(child_->exit_fd(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::nullopt;
    return std::make_pair(child_->pid(), std::move(copy));
}

std::optional<base::ExitStatus> SidecarSlot::reap_if_ended() {
    std::lock_guard lock(mutex_);
    if (!child_ || child_->reaped()) return std::nullopt;
    return child_->try_wait();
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
    states.emplace<composer::ComposerState>(home_data_dir());
    states.emplace<screen_recorder::web::WebFiles>();
}

}  // namespace quorvane::desktop
