#include "quorvane/desktop/commands/command_host.hpp"

namespace quorvane::desktop {

void CommandHost::on_exit(std::function<void()> step) {
    std::lock_guard lock(exit_mutex_);
    exit_steps_.push_back(std::move(step));
}

void CommandHost::run_exit_handling() {
    std::vector<std::function<void()>> steps;
    {
        std::lock_guard lock(exit_mutex_);
        if (exited_) return;
        exited_ = true;
        steps.swap(exit_steps_);
    }
    // A flow still running is stopped first: its tools' programs end with it.
    if (auto composer = states_.get<composer::ComposerState>()) composer->stop_all_runs();
    if (auto files = states_.get<screen_recorder::web::WebFiles>()) files->close_all();
    for (auto& step : steps) step();
}

}  // namespace quorvane::desktop
