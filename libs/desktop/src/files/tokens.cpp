/*
 * Answers the page's token requests with the token as JSON, or with JSON null rather than a
 * failure when there is none.
 */
#include "quorvane/desktop/files/tokens.hpp"

#include <cstdio>

#include "quorvane/base/daemon_ports.hpp"
#include "quorvane/base/port_owner.hpp"
#include "quorvane/core/services/remote_service.hpp"

namespace quorvane::desktop {

CommandOutcome local_token(const LocalToken& token) {
    auto value = token.get();
    return json_answer(value ? Json(*value) : Json(nullptr));
}

CommandOutcome vizede_token() {
    // The port check must come before the token is read, so that a port failing it yields null and
    // the token stays unread.
    if (auto ours = base::check_loopback_port_is_ours(base::kTaskDaemonPort); !ours) {
        std::fprintf(stderr, "[sidecar] quorvane_vizede: %s, so the page gets no token for it\n",
                     ours.error().message.c_str());
        return json_answer(Json(nullptr));
    }
    auto value = core::read_tasks_door_token();
    return json_answer(value ? Json(*value) : Json(nullptr));
}

}  // namespace quorvane::desktop
