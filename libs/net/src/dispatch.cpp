#include "dispatch.hpp"

#include <exception>

#include "log.hpp"

namespace quorvane::net::detail {

Response run_router(const Router& router, Request& request) {
    try {
        return router.handle(request);
    } catch (const std::exception& e) {
        server_log()->error("{} {}: handler threw: {}", request.method, request.path, e.what());
    } catch (...) {
        server_log()->error("{} {}: handler threw a non-standard exception", request.method, request.path);
    }
    return Response::empty(500);
}

}  // namespace quorvane::net::detail
