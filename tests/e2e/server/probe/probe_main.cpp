// quorvane_server's start-up with one extra route that throws.
#include <stdexcept>

#include "quorvane/server/common/panics.hpp"
#include "quorvane/server/app/server_main.hpp"

int main(int argc, char** argv) {
    using namespace quorvane::server;
    StartupHooks hooks = default_startup_hooks();
    // ServerStart.AHandlerThatThrowsAnswersThePanicSentence requests both routes and expects the
    // same 500 answer from a panic() and from an ordinary exception. Only extra_routes is
    // replaced; the other hooks keep their defaults.
    hooks.extra_routes = [](Routes& routes) {
        routes.get("/api/test/panic",
                   [](AppState&, quorvane::net::Request&) -> RouteResult { panic("the probe's handler fault"); });
        routes.get("/api/test/throw", [](AppState&, quorvane::net::Request&) -> RouteResult {
            throw std::runtime_error("a plain exception");
        });
    };
    return run_server(argc, argv, hooks);
}
