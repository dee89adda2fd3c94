/*
 * Assembles the task manager and reports its first clean-up. The run store opens first and may be
 * wrapped by one that ships; the manager takes ownership of it and then gets its run folder source
 * and runners. The boot sweep works on a finished manager, so setup comes before it.
 */
#include "quorvane/vizede/task_setup.hpp"

#include "quorvane/vizede/agent_runner.hpp"
#include "quorvane/vizede/flow_runner.hpp"
#include "quorvane/vizede/shipper/shipping_store.hpp"

#include <cstdio>

#include "quorvane/base/text.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/tasks/run_process.hpp"
#include "quorvane/tasks/sqlite_run_store.hpp"

namespace quorvane::vizede {

// A missing or blank workdir, or one without a project data folder, gives nullopt. The name is
// trimmed first, so "  /w/app " looks up "/w/app".
std::optional<std::filesystem::path> task_run_dir_base(const tasks::TaskDocument& document) {
    if (!document.execution.workdir) return std::nullopt;
    const std::string folder(base::trim_unicode_whitespace(*document.execution.workdir));
    if (folder.empty()) return std::nullopt;
    auto data = core::project_workspace_dir(folder);
    if (!data) return std::nullopt;
    return *data / "tasks";
}

quorvane::Result<std::unique_ptr<tasks::TaskManager>> setup_task_manager(const std::filesystem::path& db,
                                                                         std::optional<std::string> device,
                                                                         ShipSender shipper, EventSink events) {
    std::unique_ptr<tasks::RunStore> store = QV_TRY(tasks::open_runs_store(db));
    // Wrapping has to happen here, before the store is moved into the manager; an empty shipper
    // leaves the plain store.
    if (shipper) store = std::make_unique<ShippingStore>(std::move(store), std::move(shipper));
    auto manager = std::make_unique<tasks::TaskManager>(
        std::move(device), std::make_unique<tasks::MemoryTaskRegistry>(), std::move(store));
    manager->set_run_dir_source(task_run_dir_base);
    manager->register_runner(tasks::make_shell_runner());
    // Both runners need the sink, so it is not moved into the first.
    manager->register_runner(make_agent_runner(events));
    manager->register_runner(make_flow_runner(events));
    return manager;
}

quorvane::Status run_boot_sweep(tasks::TaskManager& manager) {
    auto report = QV_TRY(manager.boot_sweep());
    // Unreadable runs are only reported; they do not make the sweep fail.
    for (const auto& [id, why] : report.unreadable)
        std::fprintf(stderr, "boot sweep: left unreadable run %s as it is: %s\n",
                     base::escape_control_chars(id).c_str(), why.c_str());
    for (const auto& id : report.closed) {
        std::string killed;
        // One run can have several killed groups; 12 and 15 are joined as "12, 15".
        for (const auto& [run, group] : report.killed) {
            if (run == id) killed += (killed.empty() ? "" : ", ") + std::to_string(group);
        }
        if (killed.empty())
            std::printf("boot sweep: closed orphaned run %s\n", id.c_str());
        else
            std::printf("boot sweep: closed orphaned run %s (killed its process group %s, still running)\n", id.c_str(),
                        killed.c_str());
    }
    std::fflush(stdout);
    return {};
}

}  // namespace quorvane::vizede
