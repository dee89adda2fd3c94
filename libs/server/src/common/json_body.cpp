#include "quorvane/server/common/json_body.hpp"

namespace quorvane::server {

net::Response reject_body(const Error& error) {
    if (error.kind == Error::Kind::Parse) return net::reject_json_syntax(error.message);
    return net::reject_json_data(error.message);
}

}  // namespace quorvane::server
