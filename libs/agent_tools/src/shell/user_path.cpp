/*
 * Finds the PATH the user has in a login shell, which can be richer than the one this process was
 * started with, and merges the two. The probe and the merged value are each kept in a
 * function-local static, so they are worked out once per process and a caller that arrives during
 * the work waits for it. warm_user_path starts the probe early on a thread of its own so that
 * later callers wait less. An empty optional means no usable PATH was found that way.
 */
#include "quorvane/agent_tools/shell/user_path.hpp"

#include <quorvane/base/child_process.hpp>
#include <quorvane/base/log.hpp>
#include <quorvane/base/text.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;
namespace {

// Folders usually have the execute bit too, so access alone would accept them; stat follows links,
// so a link to a program passes.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Empty entries are kept: "a:" gives "a" and "". The views point into `list`, which has to outlive
// them.
std::vector<std::string_view> split_path_list(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t end = list.find(':', begin);
        if (end == std::string_view::npos) end = list.size();
        out.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

// Entries that name one folder compare equal ("/usr/bin/" and "/usr/bin").
std::string path_key(std::string_view entry) {
    std::string key = stdfs::path(entry).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

std::string own_path() {
    const char* value = std::getenv("PATH");
    if (value == nullptr || !base::is_valid_utf8(value)) return {};
    return value;
}

}  // namespace

std::optional<std::string> probe_login_path_with(const std::optional<std::string>& shell,
                                                 std::chrono::milliseconds timeout) {
    if (!shell || shell->empty() || !is_executable_file(*shell)) return std::nullopt;
    base::CommandOptions options;
    options.timeout = timeout;
    options.max_output_bytes = 256 * 1024;
    // Startup files may print text of their own first. printf adds no newline, so the PATH is
    // whatever follows the last one: "Welcome\n/usr/bin:/bin" gives "/usr/bin:/bin".
    auto ran = base::run_command({*shell, "-lc", "printf %s \"$PATH\""}, options);
    if (!ran || ran->timed_out || !ran->status.success()) return std::nullopt;
    std::string_view text = ran->stdout_text;
    if (const auto newline = text.rfind('\n'); newline != std::string_view::npos) text.remove_prefix(newline + 1);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// A failed probe is remembered as well, so it is not tried again and a later change of SHELL has
// no effect.
const std::optional<std::string>& probe_login_path() {
    static const std::optional<std::string> probed = [] {
        const char* shell = std::getenv("SHELL");
        return probe_login_path_with(shell ? std::optional<std::string>(shell) : std::nullopt);
    }();
    return probed;
}

// Login shell entries come first, and the first spelling of a folder is kept: "/opt/bin:/usr/bin/"
// merged with "/usr/bin:/bin" gives "/opt/bin:/usr/bin/:/bin". If no probed entry is an existing
// folder, the text is not taken for a PATH and there is no result.
std::optional<std::string> merge_user_path(std::string_view probed, std::string_view own) {
    const auto probed_entries = split_path_list(probed);
    bool any_folder = false;
    for (const auto entry : probed_entries) {
        std::error_code ec;
        if (!entry.empty() && stdfs::is_directory(stdfs::path(entry), ec)) {
            any_folder = true;
            break;
        }
    }
    if (!any_folder) return std::nullopt;

    std::vector<std::string> seen;
    std::string merged;
    for (const auto& list : {probed_entries, split_path_list(own)}) {
        for (const auto entry : list) {
            // In a PATH an empty entry stands for the current folder; it is left out of the merged
            // list.
            if (entry.empty()) continue;
            std::string key = path_key(entry);
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(std::move(key));
            if (!merged.empty()) merged += ':';
            merged += entry;
        }
    }
    if (!base::is_valid_utf8(merged)) return std::nullopt;
    return merged;
}

std::optional<std::string> compute_user_path() {
    const auto& probed = probe_login_path();
    if (!probed) return std::nullopt;
    return merge_user_path(*probed, own_path());
}

const std::optional<std::string>& user_path() {
    static const std::optional<std::string> value = compute_user_path();
    return value;
}

void log_user_path_probe() {
    const bool found = probe_login_path().has_value();
    base::logger("quorvane_agent_tools::shell")->debug("user PATH probe finished found={}", found);
}

void warm_user_path() {
    try {
        std::thread(log_user_path_probe).detach();
    } catch (const std::system_error& error) {
        // An exception leaving a thread's start is treated as fatal here. The logs are flushed
        // first because abort runs no destructors or exit handlers.
        base::logger("quorvane_agent_tools::shell")->critical("failed to spawn thread: {}", error.what());
        base::flush_logs();
        std::abort();
    }
}

}  // namespace quorvane::agent_tools
