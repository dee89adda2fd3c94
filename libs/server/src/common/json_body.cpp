/*
 * Leaves the reply for an undecodable body to the net layer.
 */
#include "quorvane/server/common/json_body.hpp"

namespace quorvane::server {

net::Response reject_body(const Error& error) { return net::reject_decode_failure(error); }

}  // namespace quorvane::server
