#include "quorvane/desktop/startup/sidecars.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "quorvane/agent_tools/shell/child_env.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/desktop/commands/states.hpp"
#include "quorvane/desktop/startup/runner_location.hpp"

namespace quorvane::desktop {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// One process as /proc/<pid>/stat tells it: its parent and its start time
// (which tells a process from a later one that got the same number).
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long started = 0;
};

std::optional<ProcessEntry> read_process(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr) return std::nullopt;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return std::nullopt;
    // The name may hold anything, ")" included: the fields begin after the last one.
    const char* close = std::strrchr(line, ')');
    if (close == nullptr) return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    char state = 0;
    long parent = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
    // priority nice num_threads itrealvalue starttime
    if (std::sscanf(close + 1, " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &state, &parent, &entry.started) != 3)
        return std::nullopt;
    entry.parent = static_cast<pid_t>(parent);
    return entry;
}

// Every process below `roots` now, however deep: what the children started
// themselves (a terminal's background job, a preview's server) leads groups
// and sessions of its own, which no signal to the children's groups reaches.
std::vector<ProcessEntry> descendants_of(const std::vector<pid_t>& roots) {
    std::vector<ProcessEntry> all;
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto process = read_process(static_cast<pid_t>(std::stol(name)))) all.push_back(*process);
    }
    std::set<pid_t> below(roots.begin(), roots.end());
    std::vector<ProcessEntry> out;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& process : all) {
            if (below.contains(process.pid) || !below.contains(process.parent)) continue;
            below.insert(process.pid);
            out.push_back(process);
            grew = true;
        }
    }
    return out;
}

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The environment every sidecar gets on top of ours: the image-bundle
// clean-up, then the remote service's address.
base::SpawnOptions sidecar_options() {
    base::SpawnOptions options;
    agent_tools::EnvOverrides overrides;
    agent_tools::scrub_appimage_env(overrides, agent_tools::process_env());
    overrides["QUORVANE_API_URL"] = core::api_base_url();
    options.env = std::move(overrides);
    return options;
}

}  // namespace

std::optional<stdfs::path> locate_sidecar(std::string_view name) {
    auto program = program_path();
    if (!program || !program->has_parent_path()) return std::nullopt;
    const stdfs::path folder = program->parent_path();
    for (const stdfs::path& candidate :
         {folder / ".." / "release" / name, folder / name, folder / ".." / "debug" / name}) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0) return candidate;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    std::optional<std::uint16_t> port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && ntohs(address.sin_port) != 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool answers_on(std::uint16_t port, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return connected;
}

bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers_on(port, 250ms)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

Result<base::ChildProcess> spawn_tied(const std::vector<std::string>& argv, base::SpawnOptions options) {
    options.own_process_group = true;
    options.die_with_parent = true;
    return base::ChildProcess::spawn(argv, options);
}

std::string new_local_token() {
    std::string token;
    for (int i = 0; i < 2; ++i)
        for (char c : base::random_uuid_v4())
            if (c != '-') token += c;
    return token;
}

std::optional<ServerStart> start_server(const std::string& token, std::chrono::milliseconds ready_budget) {
    auto path = locate_sidecar("quorvane_server");
    if (!path) {
        say("[sidecar] quorvane-server not found next to the app or in target/{release,debug} — falling back to the "
            "dev proxy (start the server manually).");
        return std::nullopt;
    }
    auto port = free_loopback_port();
    if (!port) return std::nullopt;
    say("[sidecar] starting " + path->string() + " on port " + std::to_string(*port));
    base::SpawnOptions options;
    options.stdin_mode = base::Stdio::Inherit;
    options.stdout_mode = base::Stdio::Pipe;
    options.stderr_mode = base::Stdio::Pipe;
    const char* log = std::getenv("QUORVANE_LOG");
    options.env["QUORVANE_LOG"] = log != nullptr ? std::string(log) : std::string("info");
    options.env["QUORVANE_LOCAL_TOKEN"] = token;
    for (auto& [name, value] : sidecar_options().env) options.env[name] = value;
    auto child = spawn_tied({path->string(), "--port", std::to_string(*port)}, std::move(options));
    if (!child) {
        say("[sidecar] failed to spawn quorvane-server: " + child.error().message);
        return std::nullopt;
    }
    ServerStart start{std::move(*child), *port, {}, {}};
    start.stdout_pipe = std::move(start.child.stdout_pipe());
    start.stderr_pipe = std::move(start.child.stderr_pipe());
    if (!wait_until_listening(*port, ready_budget))
        say("[sidecar] server did not become ready within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ready_budget).count()) + "s on port " +
            std::to_string(*port));
    return start;
}

std::optional<base::ChildProcess> start_optional_sidecar(std::string_view name, std::uint16_t port,
                                                         std::optional<std::string> first_argument,
                                                         std::chrono::milliseconds ready_budget) {
    const std::string program(name);
    if (answers_on(port, 250ms)) {
        say("[sidecar] " + program + " already up on " + std::to_string(port) + " — adopting");
        return std::nullopt;
    }
    auto path = locate_sidecar(name);
    if (!path) {
        say("[sidecar] " + program +
            " not found next to the app or in target/{release,debug} — it will be unavailable.");
        return std::nullopt;
    }
    say("[sidecar] starting " + path->string() + " (http " + std::to_string(port) + ")");
    base::SpawnOptions options = sidecar_options();
    options.stdin_mode = base::Stdio::Inherit;
    options.stdout_mode = base::Stdio::Inherit;
    options.stderr_mode = base::Stdio::Inherit;
    std::vector<std::string> argv{path->string()};
    if (first_argument) argv.push_back(*first_argument);
    auto child = spawn_tied(argv, std::move(options));
    if (!child) {
        say("[sidecar] failed to spawn " + program + ": " + child.error().message);
        return std::nullopt;
    }
    if (!wait_until_listening(port, ready_budget)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ready_budget).count();
        say("[sidecar] " + program + " did not become ready within " + std::to_string(seconds) +
            "s — keeping the child so it's reaped on exit.");
    }
    return std::move(*child);
}

void watch_sidecars(const ManagedStates& states) {
    struct Watch {
        std::string name;
        std::shared_ptr<SidecarSlot> slot;
        pid_t pid = 0;
        base::Fd exit;
    };
    std::vector<Watch> watches;
    auto add = [&](std::string name, std::shared_ptr<SidecarSlot> slot) {
        if (!slot) return;
        if (auto watch = slot->exit_watch())
            watches.push_back({std::move(name), std::move(slot), watch->first, std::move(watch->second)});
    };
    add("quorvane_server", states.get<ServerProcess>());
    add("quorvane_radu", states.get<RaduProcess>());
    add("quorvane_vizede", states.get<VizedeProcess>());
    if (watches.empty()) return;
    // Detached: it holds only its own descriptors and the slots, and once the
    // stop has taken the children it finds nothing left to reap.
    std::thread([watches = std::move(watches)]() mutable {
        while (!watches.empty()) {
            std::vector<pollfd> fds;
            for (const auto& watch : watches) fds.push_back({watch.exit.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (std::size_t i = fds.size(); i-- > 0;) {
                if (fds[i].revents == 0) continue;
                const Watch& watch = watches[i];
                if (auto status = watch.slot->reap_if_ended()) {
                    const std::string how = status->signal ? "signal " + std::to_string(*status->signal)
                                                           : "exit code " + std::to_string(status->code.value_or(-1));
                    say("[sidecar] " + watch.name + " (pid " + std::to_string(watch.pid) + ") ended (" + how +
                        ") — not started again");
                }
                watches.erase(watches.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }).detach();
}

void stop_sidecars(const ManagedStates& states) {
    std::vector<base::ChildProcess> children;
    auto take = [&](auto slot) {
        if (!slot) return;
        // A reaped child's pid and group id may belong to another process by
        // now: neither signalled nor a root of the walk below.
        if (auto child = slot->take(); child && !child->reaped()) children.push_back(std::move(*child));
    };
    take(states.get<ServerProcess>());
    take(states.get<RaduProcess>());
    take(states.get<VizedeProcess>());
    std::vector<pid_t> roots;
    for (auto& child : children) roots.push_back(child.pid());
    const auto below = descendants_of(roots);
    for (auto& child : children) (void)child.kill_group(SIGTERM);
    // One shared grace period, then whatever is left goes.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (auto& child : children) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        (void)child.wait_exited_for(std::max(left, 0ms));
    }
    for (auto& child : children) {
        (void)child.kill_group(SIGKILL);
        (void)child.wait();
    }
    // Whatever of theirs is still there goes too (not a later process that
    // took a number of theirs).
    for (const auto& process : below) {
        auto now = read_process(process.pid);
        if (now && now->started == process.started) ::kill(process.pid, SIGKILL);
    }
}

void end_app_folder_processes(const AppContext& context) {
    auto program = program_path();
    if (!program || !program->has_parent_path()) return;
    const stdfs::path folder = program->parent_path();
    std::set<std::string> shipped;
    for (const auto& bin : context.config.external_bins)
        shipped.insert((folder / stdfs::path(bin).filename()).string());
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::set<pid_t> reported;
    while (true) {
        std::vector<std::pair<pid_t, std::string>> matched;
        std::error_code error;
        for (const auto& entry : stdfs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            if (pid == self) continue;
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != user) continue;
            std::error_code link_error;
            const auto exe = stdfs::read_symlink(entry.path() / "exe", link_error);
            if (link_error || !shipped.contains(exe.string())) continue;
            matched.emplace_back(pid, exe.filename().string());
        }
        if (matched.empty()) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string names;
            for (const auto& [pid, exe] : matched) names += (names.empty() ? "" : ", ") + exe;
            say("[updater] still running from " + folder.string() + " after 10s: " + names +
                " — the installer may stop on them");
            return;
        }
        for (const auto& [pid, exe] : matched) {
            if (reported.insert(pid).second)
                say("[updater] ending " + exe + " (pid " + std::to_string(pid) +
                    "), still running from the app's folder");
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(100ms);
    }
}

void delete_dev_origins() {
    auto home = home_dir();
    if (!home) return;
    const stdfs::path file = *home / ".quorvane" / "tasks" / "dev-origins";
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        say("[tasksd] could not update " + file.string() + ": " + std::strerror(errno));
}

}  // namespace quorvane::desktop
