#include "quorvane/server/live_preview/live_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "quorvane/base/text.hpp"
#include "quorvane/server/common/contained_folder.hpp"
#include "quorvane/server/common/safe_slug.hpp"
#include "quorvane/server/files/workspace_paths.hpp"
#include "quorvane/server/terminal/terminal_shell.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// True unless another program listens on [::1]:port. A machine without an
// IPv6 loopback has nobody there.
bool free_on_ipv6_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
                       (errno == EADDRINUSE || errno == EACCES);
    ::close(fd);
    return !taken;
}

// True when a listening socket can be opened on 127.0.0.1:port right now and
// no other program holds the port on ::1: the preview's address names
// "localhost", which a browser tries on ::1 too (Chromium first), so such a
// port would open that program's page instead of the preview.
bool port_is_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback_address(port);
    const bool free =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free && free_on_ipv6_loopback(port);
}

// The inodes of the sockets listening on `port` (any address) in the network
// of process `pid`, from /proc/<pid>/net/tcp and tcp6.
std::vector<std::string> listening_socket_inodes(pid_t pid, std::uint16_t port) {
    std::vector<std::string> inodes;
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, ":%04X", static_cast<unsigned>(port));
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && local.ends_with(port_hex)) inodes.push_back(inode);  // 0A: LISTEN
        }
    }
    return inodes;
}

// True when process `pid` itself holds a socket listening on `port`.
bool listens_on(pid_t pid, std::uint16_t port) {
    const auto inodes = listening_socket_inodes(pid, port);
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& fd : stdfs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = stdfs::read_symlink(fd.path(), ec).string();
        if (ec) continue;
        for (const auto& inode : inodes) {
            if (target == "socket:[" + inode + "]") return true;
        }
    }
    return false;
}

// True when a connection to 127.0.0.1:port is taken now.
bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback_address(port);
    const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return taken;
}

enum class ChildStart { Serving, Ended, NeverServed };

// Waits until the child itself listens on its port and the port takes
// connections, or until the child ends, at most `limit`. The wait sleeps on
// the child's exit between looks at the port. An ended child is left
// unreaped, so that ending its group is still safe.
ChildStart await_serving(base::ChildProcess& child, std::uint16_t port, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (child.has_exited()) return ChildStart::Ended;
        if (listens_on(child.pid(), port) && accepts_connections(port)) return ChildStart::Serving;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return ChildStart::NeverServed;
        (void)child.wait_exited_for(std::min(left, std::chrono::milliseconds(10)));
    }
}

// Why a child that did not come to serve failed, for "Failed to start server: {}".
std::string not_serving_text(base::ChildProcess& child, ChildStart how, std::uint16_t port,
                             std::chrono::milliseconds limit) {
    if (how == ChildStart::NeverServed) {
        const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
        return fmt::format("the server did not take connections on port {} within {:g} s", port, seconds);
    }
    const auto status = child.exited_status();
    std::string cause = "ended";
    if (status && status->code) cause = fmt::format("exited with code {}", *status->code);
    if (status && status->signal) cause = fmt::format("was ended by signal {}", *status->signal);
    return fmt::format("the server {} before it took connections on port {}", cause, port);
}

// The repository's own folder (its config may carry the remote's
// credentials) and the project API's data, at any depth: never a site, so
// never served, even when named themselves. Other dot folders the user
// names (a site generator's output) are served; what lies below a served
// folder under a dot name is refused by the preview itself.
bool holds_repository_data(const stdfs::path& relative) {
    return std::ranges::any_of(relative,
                               [](const stdfs::path& name) { return name == ".git" || name == ".quorvane-api"; });
}

// The served folder held through the project root's handle, so that what
// is checked is the folder the preview is told to serve: 400 when it (or a
// link on its way) leads out of the project, 404 when it does not exist.
ApiResult<base::Fd> hold_served_folder(const stdfs::path& root, const stdfs::path& folder,
                                       std::string_view client_path) {
    const auto relative = ContainedFolder::below(root, folder);
    if (!relative) return std::unexpected(ApiError(outside_workspace(client_path)));
    const std::string shown = relative->empty() ? std::string(".") : relative->generic_string();
    auto project = ContainedFolder::project(root);
    if (!project) return std::unexpected(ApiError::not_found(fmt::format("Folder \"{}\" does not exist", shown)));
    auto held = (*project)->open(*relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held) {
        // Judged by where the handle lies, so that a link to one is refused too.
        const auto lies = (*project)->relative_of(held->get());
        if (!lies || holds_repository_data(*lies))
            return std::unexpected(ApiError::bad_request(fmt::format("Folder \"{}\" is not served", shown)));
        return std::move(*held);
    }
    switch (held.error()) {
        case EXDEV: return std::unexpected(ApiError(outside_workspace(client_path)));
        case ENOENT:
        case ENOTDIR: return std::unexpected(ApiError::not_found(fmt::format("Folder \"{}\" does not exist", shown)));
        default:
            return std::unexpected(ApiError::internal(fmt::format(
                "Failed to start server: the folder \"{}\" cannot be opened: {}", shown, std::strerror(held.error()))));
    }
}

void end_child(const std::shared_ptr<base::ChildProcess>& child) {
    if (!child || child->reaped()) return;
    (void)child->kill_group(SIGKILL);
    (void)child->wait();
}

}  // namespace

std::vector<std::string> live_preview_program() {
    std::error_code ec;
    const stdfs::path program = stdfs::read_symlink("/proc/self/exe", ec);
    const stdfs::path script = ec ? stdfs::path(kLivePreviewScript) : program.parent_path() / kLivePreviewScript;
    return {"python3", script.string()};
}

stdfs::path live_preview_folder(const stdfs::path& target) {
    std::error_code ec;
    if (stdfs::is_directory(target, ec)) return target;
    return target.parent_path();
}

std::string live_preview_url_path(const stdfs::path& target) {
    const std::string name = target.filename().string();
    if (name.empty() || !base::is_valid_utf8(name)) return {};
    std::error_code ec;
    const bool is_file = stdfs::exists(target, ec) && !stdfs::is_directory(target, ec);
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    if (!is_file && !has_extension) return {};
    return "/" + safe_slug(name);
}

ApiResult<LivePreview> start_live_preview(LiveServerRegistry& registry, const stdfs::path& root,
                                          std::string_view client_path, const LivePreviewOptions& options) {
    const stdfs::path target = QV_TRY(resolve_workspace_path(root, client_path));
    const stdfs::path folder = live_preview_folder(target);
    if (folder.empty()) return std::unexpected(ApiError::internal("Invalid path"));
    const base::Fd held = QV_TRY(hold_served_folder(root, folder, client_path));
    struct stat held_stat {};
    if (::fstat(held.get(), &held_stat) != 0)
        return std::unexpected(ApiError::internal(std::string("Failed to start server: ") + std::strerror(errno)));

    // The folder's bytes as they are: a path that is not UTF-8 still names
    // this folder (a stand-in such as "." would serve the server's own one).
    const std::string folder_text = folder.native();

    base::SpawnOptions spawn;
    spawn.stdin_mode = base::Stdio::Null;
    spawn.stdout_mode = base::Stdio::Null;
    spawn.stderr_mode = base::Stdio::Null;
    terminal::hide_server_variables(spawn.env);
    // The preview opens the folder by its path once; it serves it only when
    // that is still the folder checked here.
    spawn.env[std::string(kLivePreviewFolderEnv)] = fmt::format("{}:{}", held_stat.st_dev, held_stat.st_ino);

    // The port is chosen and the child started and registered as starting
    // under the registry's lock, so that two starts never pick one port; the
    // wait for it to serve runs without the lock, so that stops and other
    // starts go on meanwhile.
    using Reserved = std::pair<std::uint16_t, std::shared_ptr<base::ChildProcess>>;
    for (unsigned next = options.first_port; next <= options.last_port;) {
        std::shared_ptr<base::ChildProcess> replaced;
        auto reserved = registry.with([&](auto& children) -> ApiResult<Reserved> {
            for (; next <= options.last_port; ++next) {
                const auto port = static_cast<std::uint16_t>(next);
                // A starting or running registered child owns its port even before it has bound it.
                if (auto it = children.find(port); it != children.end()) {
                    const LiveServerEntry& entry = it->second;
                    if (entry.starting || (entry.child && !entry.child->has_exited())) continue;
                }
                if (!port_is_free(port)) continue;

                std::vector<std::string> argv = options.program;
                argv.insert(argv.end(), {std::to_string(port), "--directory", folder_text, "--bind", "127.0.0.1"});
                // Started from base's spawner thread (die_with_parent), which outlives
                // every child: a child dies with the thread that started it.
                auto child = base::ChildProcess::spawn(argv, spawn);
                if (!child)
                    return std::unexpected(ApiError::internal("Failed to start server: " + child.error().message));
                auto started = std::make_shared<base::ChildProcess>(std::move(*child));
                LiveServerEntry& slot = children[port];
                replaced = std::exchange(slot.child, started);
                slot.starting = options.bind_wait > std::chrono::milliseconds::zero();
                return std::pair{port, std::move(started)};
            }
            return std::unexpected(ApiError::internal("No free port available"));
        });
        end_child(replaced);
        if (!reserved) return std::unexpected(reserved.error());
        const auto [port, child] = std::move(*reserved);
        const LivePreview preview{live_preview_base_url(port) + live_preview_url_path(target), port};
        if (options.bind_wait <= std::chrono::milliseconds::zero()) return preview;

        const ChildStart how = await_serving(*child, port, options.bind_wait);
        // Another program took the port after the probe: the child could not bind.
        const bool taken = how == ChildStart::Ended && !port_is_free(port);
        const std::string why =
            how == ChildStart::Serving ? std::string() : not_serving_text(*child, how, port, options.bind_wait);
        // The entry is still this start's unless a stop has taken it meanwhile.
        const bool stopped = registry.with([&](auto& children) {
            auto it = children.find(port);
            if (it == children.end() || it->second.child != child) return true;
            if (how == ChildStart::Serving) {
                it->second.starting = false;
            } else {
                children.erase(it);
            }
            return false;
        });
        if (!stopped && how == ChildStart::Serving) return preview;
        (void)child->kill_group(SIGKILL);
        (void)child->wait();
        if (stopped) {
            return std::unexpected(ApiError::internal(fmt::format(
                "Failed to start server: the preview was stopped before it took connections on port {}", port)));
        }
        if (!taken) return std::unexpected(ApiError::internal("Failed to start server: " + why));
        ++next;
    }
    return std::unexpected(ApiError::internal("No free port available"));
}

std::string live_preview_base_url(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

std::vector<std::uint16_t> running_live_previews(LiveServerRegistry& registry) {
    return registry.with([](auto& children) {
        std::vector<std::uint16_t> ports;
        for (const auto& [port, entry] : children) {
            if (!entry.starting && entry.child && !entry.child->has_exited()) ports.push_back(port);
        }
        return ports;
    });
}

void stop_live_preview(LiveServerRegistry& registry, std::uint16_t port) {
    auto child = registry.with([&](auto& children) {
        std::shared_ptr<base::ChildProcess> removed;
        if (auto it = children.find(port); it != children.end()) {
            if (it->second.starting) {
                // Its start waits on the child (and reaps it): the group is
                // ended here, still pinned by the unreaped child, and the
                // start answers that it was stopped.
                (void)it->second.child->kill_group(SIGKILL);
            } else {
                removed = std::move(it->second.child);
            }
            children.erase(it);
        }
        return removed;
    });
    end_child(child);
}

}  // namespace quorvane::server
