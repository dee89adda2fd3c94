#include "dispatch.hpp"

#include <exception>
#include <string_view>

#include "log.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::net::detail {

namespace {

// A line break or a NUL in a header would end the header there: what
// follows it would be read as another header, or as an answer of its own.
bool splits_the_head(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

Response run_router(const Router& router, Request& request) {
    try {
        Response response = router.handle(request);
        for (const auto& [name, value] : response.headers) {
            if (!splits_the_head(name) && !splits_the_head(value)) continue;
            server_log()->error("{} {}: the answer's header {} holds a line break; answered 500 instead",
                                request.method, request.path, base::escape_control_chars(name));
            return Response::empty(500);
        }
        return response;
    } catch (const std::exception& e) {
        server_log()->error("{} {}: handler threw: {}", request.method, request.path, e.what());
    } catch (...) {
        server_log()->error("{} {}: handler threw a non-standard exception", request.method, request.path);
    }
    return Response::empty(500);
}

}  // namespace quorvane::net::detail
