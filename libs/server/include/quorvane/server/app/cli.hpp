#pragma once
// The server's command line: an optional project folder, --port, any
// number of --dev-origin page origins and --page. Parser errors end the process with
// status 2 (message and usage on standard error), --help with status 0.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/net/origin.hpp"

namespace quorvane::server {

struct Args {
    std::optional<std::filesystem::path> path;
    std::uint16_t port = 3001;
    std::vector<std::string> dev_origins;  // as typed, not yet validated
    // --page: the built page's folder (build/web/dist), served at the
    // server's own address for a browser tab without the desktop window.
    std::optional<std::filesystem::path> page;
};

// The parser's verdict when it does not yield Args: what to print where, and
// the exit status (0 for --help, 2 for a command-line error).
struct CliExit {
    int status = 2;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// Parses argv (argv[0] is the program path and is skipped).
std::variant<Args, CliExit> parse_args(int argc, const char* const* argv);

// Parses, or prints the parser's message and exits the process.
Args parse_args_or_exit(int argc, const char* const* argv);

// The validated, normalized development origins, or the error sentence
// "dev-origin {} is not a loopback page origin (expected e.g. http://localhost:5173)".
Result<net::OriginAllowList> validate_dev_origins(const std::vector<std::string>& dev_origins);

}  // namespace quorvane::server
