// What the scripts tools share: the listing, the target, the package, the
// phrases of a run and the watch of a started one.
#include "quorvane/agent_tools/scripts/script_output.hpp"
#include "quorvane/agent_tools/scripts/script_tools.hpp"

#include <quorvane/base/text.hpp>

#include <thread>

namespace quorvane::agent_tools::scripts {

Result<Listing> read_listing(ScriptsDoor& door, const std::filesystem::path& root) {
    auto answer = door.list(root);
    if (!answer) return std::unexpected(internal_error(answer.error().message));
    // A failure of the door and a reply that does not decode are both internal errors; the second
    // gets its own prefix to tell them apart.
    auto listing = read_listing_record(*answer);
    if (!listing) return std::unexpected(internal_error("the scripts list did not read: " + listing.error().message));
    return std::move(*listing);
}

Result<ScriptTarget> read_script_target(const nlohmann::json& args) {
    ScriptTarget target;
    // Gives a trimmed view into args, or nothing when the value is absent or not a string. It is
    // copied into the target before args can go away.
    const auto text = [&](std::string_view name) -> std::optional<std::string_view> {
        if (!args.is_object()) return std::nullopt;
        const auto it = args.find(name);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return base::trim_unicode_whitespace(it->get_ref<const std::string&>());
    };
    const auto script = text("script");
    if (!script || script->empty()) {
        return std::unexpected(invalid_argument("script is empty; name one, as list_scripts shows it ('dev')."));
    }
    target.script = std::string(*script);
    if (auto package = text("package")) {
        std::string_view folder = base::trim_chars(*package, "/");
        // An unset package means "search them all", while an empty string means the root. So ""
        // and "/" leave it unset, but "." and "root" set it to the empty string.
        if (!folder.empty()) {
            target.package = folder == "." || base::iequals_ascii(folder, "root") ? std::string() : std::string(folder);
        }
    }
    return target;
}

std::uint64_t read_wait(const nlohmann::json& args) {
    if (!args.is_object()) return kDefaultWait;
    const auto it = args.find("wait");
    if (it == args.end() || !it->is_number_integer()) return kDefaultWait;
    // Tests the sign before the value is read as unsigned, where -5 would turn into a huge number
    // and be cut to the maximum. Negative and non-integer waits take the default.
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return kDefaultWait;
    // Zero becomes 1, so the watch gets at least a second.
    return std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, kMaxWait);
}

std::string folder_name(std::string_view dir) { return dir.empty() ? "root" : std::string(dir); }

Result<std::string> choose_package(const Listing& listing, const ScriptTarget& target) {
    std::vector<const Package*> found;
    for (const auto& package : listing.packages) {
        // An empty target.package still filters here, as it names the root; only an unset one lets
        // all packages through.
        if (target.package && package.dir != *target.package) continue;
        for (const auto& script : package.scripts) {
            if (script.name == target.script) {
                found.push_back(&package);
                // Stops at the first match, so a package that lists the same name twice is counted
                // once and does not look ambiguous.
                break;
            }
        }
    }
    if (found.empty()) {
        const std::string where = target.package ? " in '" + folder_name(*target.package) + "'" : std::string();
        return std::unexpected(invalid_argument("no package.json" + where + " declares a script named '" +
                                                target.script +
                                                "'; list_scripts shows them all. Only declared scripts can "
                                                "be run, by name."));
    }
    // More than one match is refused with the folders named, so the caller can repeat the call
    // with package set.
    if (found.size() > 1) {
        std::string folders;
        for (const auto* package : found) folders += (folders.empty() ? "" : ", ") + folder_name(package->dir);
        return std::unexpected(invalid_argument("more than one package declares '" + target.script + "': " + folders +
                                                "; say which with package."));
    }
    return found.front()->dir;
}

std::string duration_text(std::int64_t millis) {
    // A negative span, as when the host's clock runs ahead, is shown as "0s".
    const std::int64_t seconds = millis < 0 ? 0 : millis / 1000;
    if (millis < 60000) return std::to_string(seconds) + "s";
    if (millis < 3600000) return std::to_string(seconds / 60) + "m";
    // The units are cut, not rounded: 5400000 ms is 5400 s, so 1 hour and 90 % 60 = 30 minutes,
    // shown as "1h 30m". Exactly two hours gives "2h".
    const std::int64_t hours = seconds / 3600, minutes = seconds / 60 % 60;
    return std::to_string(hours) + "h" + (minutes == 0 ? std::string() : " " + std::to_string(minutes) + "m");
}

std::int64_t now_millis() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : ms;
}

std::string run_phrase(const Run& run, std::int64_t now_ms) {
    // Without a start time the run counts as started now, so a running one reads "running for 0s".
    const std::int64_t start = run.started_at.value_or(now_ms);
    // Stays empty while no end time is known, so the phrases below can append it as it is.
    const std::string ago = run.ended_at ? ", " + duration_text(now_ms - *run.ended_at) + " ago" : std::string();
    if (run.state == "done") {
        return "finished cleanly (exit 0) after " + duration_text(run.ended_at.value_or(now_ms) - start) + ago;
    }
    if (run.state == "failed") {
        return run.exit_code ? "FAILED, exit code " + std::to_string(*run.exit_code) + ago : "FAILED" + ago;
    }
    if (run.state == "running") {
        const std::string phrase = "running for " + duration_text(now_ms - start);
        return run.url ? phrase + " at " + *run.url : phrase;
    }
    if (run.state == "stopped") return "stopped by the user" + ago;
    return run.state;  // "stopping" and words the host adds read as they are
}

// The first match wins. The pointer refers into listing and must not be used after it is gone.
const Run* find_run(const Listing& listing, std::string_view dir, std::string_view script) {
    for (const auto& run : listing.runs) {
        if (run.dir == dir && run.script == script) return &run;
    }
    return nullptr;
}

// Polls until the run leaves "running", prints an address or reaches the deadline. An empty result
// means the run is not in the listing; a listing that fails to read ends the watch with an error.
Result<std::optional<Run>> watch_run(ScriptsDoor& door, const std::filesystem::path& root, std::string_view dir,
                                     std::string_view script, std::uint64_t seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Sleeps before the first look, which gives a fresh run time to appear. The deadline is
        // checked after a look, so the watch can run past it by an interval and a read.
        std::this_thread::sleep_for(kLookInterval);
        const Listing listing = QV_TRY(read_listing(door, root));
        const Run* run = find_run(listing, dir, script);
        if (run == nullptr) return std::optional<Run>();
        // Returned as a copy, because run points into the listing of this round.
        if (run->state != "running" || run->url || std::chrono::steady_clock::now() >= deadline) return *run;
    }
}

nlohmann::json run_answer(ScriptsDoor& door, const std::filesystem::path& root, std::string_view dir,
                          std::string_view script, std::string_view name, const std::optional<Run>& run,
                          std::uint64_t seconds_watched) {
    std::string text;
    if (!run) {
        text = std::string(name) + " was started, but the Studio does not list it: look again with list_scripts.";
    } else {
        // Output that cannot be read counts as empty, so the state of the run is still reported.
        const std::string output = door.output(root, dir, script, kAnswerOutputBytes).value_or("");
        const std::string head = std::string(name) + ": " + run_phrase(*run, now_millis()) + ".";
        // Still running without an address means the watch ran out of time, so the text says how
        // long it looked.
        if (run->state == "running" && !run->url) {
            text = head + " It printed no address in the first " + std::to_string(seconds_watched) +
                   "s (not every script is a server). Its output so far ('!' = looks like an error):\n" +
                   marked_tail(output, kAnswerLines);
        } else if (run->state == "failed") {
            const ErrorLinesView view = error_lines_view(output, kAnswerLines);
            // The error lines replace the tail only if some were found; otherwise the last lines
            // are shown, so a failure still comes with its output.
            text = view.count > 0 ? head + " Lines that look like errors:\n" + view.text
                                  : head + " Its last lines:\n" + marked_tail(output, kAnswerLines);
        } else {
            text = head + " Its last lines ('!' = looks like an error):\n" + marked_tail(output, kAnswerLines);
        }
    }
    return nlohmann::json{{"text", std::move(text)}};
}

}  // namespace quorvane::agent_tools::scripts
