#include "quorvane/server/live_preview/live_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <optional>
#include <system_error>

#include "quorvane/base/text.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/server/records/safe_slug.hpp"
#include "quorvane/server/files/workspace_paths.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

// True when a listening socket can be opened on 127.0.0.1:port right now.
bool port_is_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

bool inside_root(const stdfs::path& folder, const stdfs::path& root) {
    std::error_code ec;
    const stdfs::path canonical_root = stdfs::canonical(root, ec);
    if (ec) return false;
    const stdfs::path canonical_folder = stdfs::weakly_canonical(folder, ec);
    if (ec) return false;
    return core::relative_to_root(core::path_text(canonical_folder), canonical_root).has_value();
}

void end_child(const std::shared_ptr<base::ChildProcess>& child) {
    if (!child || child->reaped()) return;
    (void)child->kill_group(SIGKILL);
    (void)child->wait();
}

}  // namespace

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
    if (!inside_root(folder, root)) return std::unexpected(ApiError(outside_workspace(client_path)));

    std::string folder_text = folder.string();
    if (!base::is_valid_utf8(folder_text)) folder_text = ".";

    base::SpawnOptions spawn;
    spawn.stdin_mode = base::Stdio::Null;
    spawn.stdout_mode = base::Stdio::Null;
    spawn.stderr_mode = base::Stdio::Null;
    for (const auto name : kLivePreviewHiddenEnv) spawn.env[std::string(name)] = std::nullopt;

    std::shared_ptr<base::ChildProcess> replaced;
    auto chosen = registry.with([&](auto& children) -> ApiResult<std::uint16_t> {
        std::optional<std::uint16_t> port;
        for (unsigned p = options.first_port; p <= options.last_port; ++p) {
            const auto candidate = static_cast<std::uint16_t>(p);
            // A running registered child owns its port even before it has bound it.
            if (auto it = children.find(candidate); it != children.end() && it->second && !it->second->has_exited()) {
                continue;
            }
            if (port_is_free(candidate)) {
                port = candidate;
                break;
            }
        }
        if (!port) return std::unexpected(ApiError::internal("No free port available"));

        std::vector<std::string> argv = options.program;
        argv.insert(argv.end(), {std::to_string(*port), "--directory", folder_text, "--bind", "127.0.0.1"});
        // Started from base's spawner thread (die_with_parent), which outlives
        // every child: a child dies with the thread that started it.
        auto child = base::ChildProcess::spawn(argv, spawn);
        if (!child) return std::unexpected(ApiError::internal("Failed to start server: " + child.error().message));
        auto& slot = children[*port];
        replaced = std::exchange(slot, std::make_shared<base::ChildProcess>(std::move(*child)));
        return *port;
    });
    end_child(replaced);
    if (!chosen) return std::unexpected(chosen.error());
    return LivePreview{"http://localhost:" + std::to_string(*chosen) + live_preview_url_path(target), *chosen};
}

void stop_live_preview(LiveServerRegistry& registry, std::uint16_t port) {
    auto child = registry.with([&](auto& children) {
        std::shared_ptr<base::ChildProcess> removed;
        if (auto it = children.find(port); it != children.end()) {
            removed = std::move(it->second);
            children.erase(it);
        }
        return removed;
    });
    end_child(child);
}

}  // namespace quorvane::server
