#pragma once
// The daemon's HTTP API on 127.0.0.1:8056: the shared conventions (the detail
// answer, task errors as statuses, task ids from paths, the request reader's
// refusals) and the routes, behind the cross-origin layer, the origin guard
// and the door-token guard.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quorvane/net/extract.hpp"
#include "quorvane/net/router.hpp"
#include "quorvane/tasks/record_reader.hpp"
#include "quorvane/vizede/daemon_state.hpp"

namespace quorvane::vizede {

// {"detail": message} with content type application/json.
net::Response detail_error(int status, std::string message);

// The status of a task error (404, 409, 422, 500) and its text.
std::pair<int, std::string> task_error_answer(const Error& error);

// A task id from a path, or the refusal: "validate" is the validation
// route's (400), "system." ids live under /api/system (404).
std::optional<std::pair<int, std::string>> check_task_path_id(std::string_view id);

// Reads a JSON body with the task model's reader: 415 for another content
// type, 413 past 2 MiB, 400 for text that is not JSON, 422 for the wrong shape.
template <typename Record>
Result<Record, net::Response> read_task_body(const net::Request& request) {
    auto type = request.header("Content-Type");
    if (!type || !net::is_json_content_type(*type)) return std::unexpected(net::reject_json_content_type());
    auto body = net::whole_body(request);
    if (!body) return std::unexpected(std::move(body).error());
    auto record = tasks::read_json_naming_member<Record>(*body);
    if (!record) {
        if (record.error().kind == Error::Kind::Parse)
            return std::unexpected(net::reject_json_syntax(record.error().message));
        return std::unexpected(net::reject_json_data(record.error().message));
    }
    return std::move(*record);
}

bool is_system_task_id(std::string_view id);

// Every route and layer of the daemon.
net::Router build_daemon_router(std::shared_ptr<DaemonState> state);

}  // namespace quorvane::vizede
