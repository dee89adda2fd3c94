/*
 * Runs the server with default startup hooks; its result becomes the exit status.
 */
#include "quorvane/server/app/server_main.hpp"

int main(int argc, char** argv) {
    return quorvane::server::run_server(argc, argv, quorvane::server::default_startup_hooks());
}
