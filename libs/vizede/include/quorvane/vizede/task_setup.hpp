#pragma once
// How the task daemon sets up its task manager, shared by the daemon and the
// small program that drives the manager from outside.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/tasks/task_manager.hpp"
#include "quorvane/vizede/events.hpp"
#include "quorvane/vizede/shipper/ship_queue.hpp"

namespace quorvane::vizede {

// A task with a working folder keeps its run folders in "tasks" inside that
// project's data folder (~/.quorvane/WORKSPACE/<project id>/tasks); other
// tasks get none.
std::optional<std::filesystem::path> task_run_dir_base(const tasks::TaskDocument& document);

// The manager over the runs ledger at `db` with an empty registry, the
// run-folder source above and the runners of the kinds built so far. With a
// shipper, the ledger is wrapped so every stored run is also shipped. The
// runners announce their runs' events through `events`.
quorvane::Result<std::unique_ptr<tasks::TaskManager>> setup_task_manager(const std::filesystem::path& db,
                                                                         std::optional<std::string> device,
                                                                         ShipSender shipper = {},
                                                                         EventSink events = {});

// Closes the runs left running by a stopped daemon: one line on standard
// output per closed run ("boot sweep: closed orphaned run {}", followed by
// " (killed its process group {}, still running)" when the run's processes
// had outlived the daemon), one on standard error per row that does not read
// (left as it is).
quorvane::Status run_boot_sweep(tasks::TaskManager& manager);

}  // namespace quorvane::vizede
