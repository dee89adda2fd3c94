/*
 * Marks a response so browsers neither guess its type nor run its scripts.
 */
#include "quorvane/server/common/inert_bytes.hpp"

namespace quorvane::server {

void mark_inert_bytes(net::Response& response) {
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.headers.set("Content-Security-Policy", "sandbox");
}

}  // namespace quorvane::server
