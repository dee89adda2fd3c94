/*
 * Passes on the account token that core loads, as an optional left empty when core yields none.
 */
#include "quorvane/server/model_relay/stored_account_token.hpp"

#include "quorvane/core/services/remote_service.hpp"

namespace quorvane::server {

std::optional<std::string> stored_account_token() {
    auto token = core::load_account_token();
    if (!token) return std::nullopt;
    return std::move(*token);
}

}  // namespace quorvane::server
