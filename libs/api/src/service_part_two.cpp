// The record, feed, administration and endpoint routes are registered so that
// their methods and Allow hold; their handlers answer that nothing is here yet.
#include "quorvane/api/service.hpp"

namespace quorvane::api {

namespace {
net::Response nothing(net::Request&) { return api_error_response(nothing_here()); }
}  // namespace

void add_data_routes(net::Router& router, const std::shared_ptr<ApiEngine>&) {
    router.get("/data/{collection}", nothing).post("/data/{collection}", nothing);
    router.get("/data/{collection}/{id}", nothing).patch("/data/{collection}/{id}", nothing).del("/data/{collection}/{id}", nothing);
}

void add_feed_route(net::Router& router, const std::shared_ptr<ApiEngine>&) { router.get("/events", nothing); }

void add_admin_routes(net::Router& router, const std::shared_ptr<ApiEngine>&) {
    router.get("/_/status", nothing).post("/_/apply", nothing).get("/_/requests", nothing);
    router.get("/_/users", nothing).post("/_/users", nothing);
    router.patch("/_/users/{who}", nothing).del("/_/users/{who}", nothing);
}

net::Handler endpoint_fallback(const std::shared_ptr<ApiEngine>&) { return nothing; }

}  // namespace quorvane::api
