#pragma once
// The model memory sleep distils with, from the user's model settings.
#include <string_view>

#include "quorvane/server/memory_ingest/seat_model.hpp"

namespace quorvane::core {
class Store;
}

namespace quorvane::server {

// The seat from the team's Primary, then Secondary selection over the user's
// custom models and stored provider keys; else a refusal with the sentence
// for the user.
// Runs under the store lock (it reads the UI state).
Result<SeatModel> sleep_seat_model(core::Store& store, std::string_view server_base_url);

}  // namespace quorvane::server
