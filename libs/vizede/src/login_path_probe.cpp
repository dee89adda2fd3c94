#include "quorvane/vizede/login_path_probe.hpp"

#include <pthread.h>

#include <cstdio>
#include <string>
#include <thread>

#include "quorvane/agent_tools/shell/user_path.hpp"
#include "quorvane/tasks/run_process.hpp"

namespace quorvane::vizede {

std::size_t count_path_entries(std::string_view path) {
    std::size_t count = 0;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t colon = std::min(path.find(':', start), path.size());
        if (colon > start) ++count;
        start = colon + 1;
    }
    return count;
}

void login_path_probe() {
    const auto& path = agent_tools::user_path();
    if (!path) {
        std::printf("runners: login PATH probe found nothing — children inherit ours\n");
        std::fflush(stdout);
        return;
    }
    (void)tasks::set_login_path(*path);
    std::printf("runners: PATH from the login shell (%zu dirs)\n", count_path_entries(*path));
    std::fflush(stdout);
}

void spawn_login_path_probe() {
    std::thread([] {
        // Thread names hold 15 characters: "login-path-probe" loses its last.
        ::pthread_setname_np(::pthread_self(), "login-path-prob");
        login_path_probe();
    }).detach();
}

}  // namespace quorvane::vizede
