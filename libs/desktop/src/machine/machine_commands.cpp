#include "quorvane/desktop/machine/machine_commands.hpp"

#include "quorvane/desktop/commands/command_host.hpp"

namespace quorvane::desktop::machine {

void plug_machine_commands(CommandBodies& bodies) {
    bodies.machine_sample = [](CommandHost& host, MachineState& state) -> CommandOutcome {
        // Sampling reads every process and may wait 1.5 s on nvidia-smi: never on a task thread.
        auto sampled = host.runtime().run_blocking([&state] { return state.sample(); });
        if (!sampled) return fail(Error::Kind::Other, "machine sample task failed: " + sampled.error().message);
        if (!*sampled) return std::unexpected(sampled->error());
        return json_answer(std::move(**sampled));
    };
    bodies.machine_stop = [](MachineState& state) -> CommandOutcome {
        state.stop();
        return json_answer(nullptr);
    };
}

}  // namespace quorvane::desktop::machine
