// The command line: one global option, seven subcommands, and the error
// report of a failed command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "quorvane/radu/commands.hpp"
#include "quorvane/radu/daemon.hpp"
#include "quorvane/radu/paths.hpp"

namespace quorvane::radu {
namespace {

constexpr const char* kProgram = "quorvane-trig";
constexpr const char* kVersion = "0.43.0";
constexpr const char* kAbout = "quorvane-trig — Quorvane automations scheduler: cron floor + on-demand triggers";

int report(const Error& error) {
    std::string text = "Error: " + error_report(error) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace

int radu_main(int argc, char** argv) {
    CLI::App app{kAbout, kProgram};
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + kVersion);
    app.require_subcommand(1);

    std::string config;
    app.add_option("--config", config,
                   "Path to jobs.toml (default: $QUORVANE_RADU_CONFIG or ~/.quorvane/radu/jobs.toml)")
        ->type_name("CONFIG");

    auto* daemon = app.add_subcommand("daemon", "Run the scheduler daemon in the foreground (supervise with systemd)");

    std::string run_job_name;
    bool force = false;
    auto* run = app.add_subcommand("run", "Trigger a job now — via the daemon if it's up, directly otherwise");
    run->add_option("JOB", run_job_name)->required();
    run->add_flag("--force", force, "Clear a stale \"running\" marker (e.g. after a crash) and run anyway");

    auto* list = app.add_subcommand("list", "List configured jobs with schedule, next fire and last run");

    std::string log_job;
    std::uint32_t limit = 20;
    auto* log = app.add_subcommand("log", "Show run history (all jobs, or one)");
    log->add_option("JOB", log_job);
    log->add_option("-n,--limit", limit)->type_name("LIMIT");

    std::string target;
    auto* output =
        app.add_subcommand("output", "Print the captured output of a run (by run id, or latest run of a job)");
    output->add_option("TARGET", target)->required();

    auto* status = app.add_subcommand("status", "Show daemon status");
    auto* reload = app.add_subcommand("reload", "Ask a running daemon to reload jobs.toml");

    std::vector<std::string> help_topic;
    auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("SUBCOMMAND", help_topic);

    // The global option may also follow the subcommand.
    for (auto* sub : app.get_subcommands([](CLI::App*) { return true; })) sub->fallthrough();

    if (argc <= 1) {
        std::cerr << app.help();
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        // An unknown word where the subcommand belongs is named, rather than
        // reported as a missing subcommand.
        if (auto rest = app.remaining(); !rest.empty() && app.get_subcommands().empty()) {
            message = "the subcommand '" + rest.front() + "' wasn't recognized";
        }
        std::cerr << "error: " << message << "\n\nUsage: " << kProgram << " [OPTIONS] <COMMAND>\n\n"
                  << "For more information, try '--help'.\n";
        return 2;
    }

    if (help->parsed()) {
        CLI::App* topic = &app;
        std::string usage_name = kProgram;
        for (const auto& name : help_topic) {
            usage_name += " " + name;
            try {
                topic = topic->get_subcommand(name);
            } catch (const CLI::OptionNotFound&) {
                std::cerr << "error: unrecognized subcommand '" << name << "'\n";
                return 2;
            }
        }
        // App::help() of the top level would describe the parsed `help` subcommand itself.
        std::cout << topic->get_formatter()->make_help(topic, usage_name, CLI::AppFormatMode::Normal);
        return 0;
    }

    std::filesystem::path jobs_path = app.count("--config") ? std::filesystem::path(config) : jobs_config_path();
    Result<CommandExit> result = CommandExit{0};
    if (daemon->parsed()) {
        auto ran = run_daemon(jobs_path);
        result = ran ? Result<CommandExit>(CommandExit{0}) : std::unexpected(ran.error());
    } else if (run->parsed()) {
        result = cmd_run(run_job_name, force, jobs_path);
    } else if (list->parsed()) {
        result = cmd_list(jobs_path);
    } else if (log->parsed()) {
        result = cmd_log(log->count("JOB") ? std::optional<std::string>(log_job) : std::nullopt, limit);
    } else if (output->parsed()) {
        result = cmd_output(target);
    } else if (status->parsed()) {
        result = cmd_status();
    } else if (reload->parsed()) {
        result = cmd_reload();
    }
    if (!result) return report(result.error());
    return result->code;
}

}  // namespace quorvane::radu
