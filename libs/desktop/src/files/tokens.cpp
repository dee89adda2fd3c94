#include "quorvane/desktop/files/tokens.hpp"

#include "quorvane/core/services/remote_service.hpp"

namespace quorvane::desktop {

CommandOutcome local_token(const LocalToken& token) {
    auto value = token.get();
    return json_answer(value ? Json(*value) : Json(nullptr));
}

CommandOutcome vizede_token() {
    auto value = core::read_tasks_door_token();
    return json_answer(value ? Json(*value) : Json(nullptr));
}

}  // namespace quorvane::desktop
