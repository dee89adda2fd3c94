#pragma once
// The library "api": eighteen tools that drive the project's built-in API
// through the ProjectApiDoor, as the Studio's API window does. None touches
// the API's files or database itself. A failed door operation is an
// InvalidArgument with the door's sentence, a failed `status` an Internal.
#include <quorvane/agent_tools/executor/doors.hpp>

#include <memory>

namespace quorvane::agent_tools {

class ToolDispatcher;

inline constexpr std::size_t kApiBatchLimit = 200;

// api_status, api_turn_on, api_apply, api_query, api_add_records,
// api_requests, api_turn_off, api_define_collection, api_remove_collection,
// api_update_records, api_delete_records, api_events, api_set_sign_in,
// api_users, api_set_user, api_endpoints, api_call, api_set_secret.
void register_project_api_tools(ToolDispatcher& dispatcher, const std::shared_ptr<ProjectApiDoor>& door);

// Whether `name` can name a collection: [a-z][a-z0-9_]* (it becomes a file
// name under api/collections/).
bool is_collection_name(std::string_view name);

}  // namespace quorvane::agent_tools
