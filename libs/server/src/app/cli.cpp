// Kept in one translation unit: CLI11 is slow to compile.
#include "quorvane/server/app/cli.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace quorvane::server {

namespace {

constexpr const char* kUsage = "Usage: quorvane-server [OPTIONS] [PATH]";

// Ends with its own newline because the text is printed as it is.
std::string parser_error_text(const std::string& message) {
    return "error: " + message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n";
}

// A whole number from 0 to 65535, nothing else.
std::optional<std::uint16_t> parse_port(const std::string& text) {
    // Wider than a port, so 70000 parses and is then refused by the range check, while a number
    // too big for 32 bits fails in `from_chars`.
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Comparing `ptr` with `end` refuses trailing text such as "80x". `from_chars` itself takes no
    // leading space or plus sign.
    if (ec != std::errc() || ptr != end || text.empty() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// Neither prints nor exits: help and errors come back as a CliExit, which `parse_args_or_exit`
// acts on.
std::variant<Args, CliExit> parse_args(int argc, const char* const* argv) {
    CLI::App app{"Quorvane graph API server", "quorvane-server"};
    app.allow_extras(false);
    app.positionals_at_end(false);

    std::string path;
    // Kept as text so that `parse_port` decides what a valid port is, not the library's number
    // conversion.
    std::string port_text = "3001";
    std::vector<std::string> dev_origins;
    std::string page;

    app.add_option("PATH", path,
                   "Path to the project root. The index lives globally at "
                   "`~/.quorvane/WORKSPACE/<project-id>/index/quorvane.db`. If omitted, resume the last active "
                   "project from the registry, or start in no-project mode if there isn't one")
        ->expected(1);
    app.add_option("--port", port_text, "Port to listen on")
        ->type_name("PORT")
        ->default_str("3001")
        ->capture_default_str()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->check([](const std::string& value) -> std::string {
            // CLI11 takes an empty string as acceptance and any other text as the error message.
            return parse_port(value) ? std::string()
                                     : "invalid value '" + value +
                                           "': "
                                           "not a whole number from 0 to 65535";
        });
    // One value per flag, gathered over repeats, so in `--dev-origin ORIGIN PATH` the last word is
    // still the project path.
    app.add_option("--dev-origin", dev_origins,
                   "A dev page allowed to call the API, as an exact origin (`http://localhost:5173`). Repeatable. "
                   "The desktop shell passes its development page address when it runs in development mode; a "
                   "packaged application passes none, so that only its own web view may call")
        ->type_name("ORIGIN")
        ->expected(1)
        ->take_all()
        ->allow_extra_args(false);

    app.add_option("--page", page,
                   "Serve the studio's built page (build/web/dist) from this folder at the server's own address, "
                   "for a browser tab on a machine without the desktop window. Its files pass without the token; "
                   "every /api/ call still needs it")
        ->type_name("FOLDER")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    try {
        // CLI11 reports a help request by throwing, and those types derive from ParseError. They
        // must be caught first, or help would end with status 2 on the error stream.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return CliExit{0, app.help(), {}};
    } catch (const CLI::CallForAllHelp&) {
        return CliExit{0, app.help(), {}};
    } catch (const CLI::ParseError& e) {
        return CliExit{2, {}, parser_error_text(e.what())};
    }

    Args args;
    // The count tells an empty PATH that was given from one left out; the latter leaves
    // `args.path` unset.
    if (!path.empty() || app.count("PATH") > 0) args.path = std::filesystem::path(path);
    args.port = parse_port(port_text).value_or(3001);
    args.dev_origins = std::move(dev_origins);
    if (app.count("--page") > 0) args.page = std::filesystem::path(page);
    return args;
}

// Returns only with usable arguments; otherwise it prints the prepared text and ends the process
// with its status.
Args parse_args_or_exit(int argc, const char* const* argv) {
    auto parsed = parse_args(argc, argv);
    if (auto* args = std::get_if<Args>(&parsed)) return std::move(*args);
    const auto& exit = std::get<CliExit>(parsed);
    std::fputs(exit.out.c_str(), stdout);
    std::fputs(exit.err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exit.status);
}

// Kept apart from parsing, so a bad origin comes back as a Result error and not as a usage
// message.
Result<net::OriginAllowList> validate_dev_origins(const std::vector<std::string>& dev_origins) {
    return net::OriginAllowList::from_dev_origins(dev_origins);
}

}  // namespace quorvane::server
