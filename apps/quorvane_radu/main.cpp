#include <unistd.h>

#include <cstdio>

#include "quorvane/radu/commands.hpp"

int main(int argc, char** argv) {
    int code = quorvane::radu::radu_main(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // The daemon leaves service threads (control socket, HTTP, runs) behind;
    // ending here skips static destructors that would race with them.
    _exit(code);
}
