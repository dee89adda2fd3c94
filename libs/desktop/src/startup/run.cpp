#include "quorvane/desktop/startup/run.hpp"

#include <cstdio>
#include <memory>

#include "quorvane/base/child_process.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/context/app_context.hpp"
#include "quorvane/desktop/shell/window.hpp"

namespace quorvane::desktop {

int run_desktop() {
    base::ignore_sigpipe();
    // Built before anything else, on a thread with a stack of its own size.
    auto context = build_app_context_on_thread(embedded_assets());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 101;
    }
    auto host = std::make_unique<CommandHost>();
    register_default_states(host->states());

    WindowOptions options;
    if (dev_switch_on()) options.dev_url = context->config.dev_url;
    return run_main_window(*host, *context, options);
}

}  // namespace quorvane::desktop
