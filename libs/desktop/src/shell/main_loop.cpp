#include "quorvane/desktop/shell/main_loop.hpp"

#include <glib.h>

namespace quorvane::desktop {

void run_on_main_loop(std::function<void()> fn) {
    // Not g_main_context_invoke: with no thread owning the context yet (before
    // gtk_main, or after it) that runs the call at once on the calling thread.
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool iterate_main_loop(bool wait) { return g_main_context_iteration(nullptr, wait ? TRUE : FALSE) == TRUE; }

}  // namespace quorvane::desktop
