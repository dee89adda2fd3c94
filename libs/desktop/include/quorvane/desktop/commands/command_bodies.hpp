#pragma once
// The bodies of the native commands that other areas build (composer,
// pixels, machine monitor, recorder, clipboard, updates). Each slot receives
// the arguments the dispatcher has already read in table order; while a slot
// is empty the command answers "{name} is not built yet".
//
// Plugging a body in: set the slot on the host before the page can call,
//     host.bodies().pixels_release = [](pixels::PixelSessions& s, std::uint64_t handle) { ... };
// Task rows run their slot on the task pool: keep heavy work on
// host.runtime().run_blocking(...), and an exception escaping the slot
// answers the row's "... task failed: {}" text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quorvane/desktop/commands/arguments.hpp"
#include "quorvane/desktop/commands/native_call.hpp"
#include "quorvane/desktop/commands/states.hpp"

namespace quorvane::desktop {

struct ComposerStartFlowRunArgs {
    Json definition;
    std::string input;
    Channel on_event;  // "onEvent"
    std::optional<RelayOpts> relay;
    std::optional<std::string> workspace_root;  // "workspaceRoot"
    std::optional<MemoryOpts> memory;
    std::optional<BridgedModels> bridged;
};

struct ComposerRunFlowArgs {
    Json definition;
    std::string input;
    std::optional<std::string> workspace_root;
};

struct PixelsFilterArgs {
    std::uint64_t handle = 0;
    std::string filter;
    Json params;
    Rect area;
    std::optional<std::uint32_t> proxy_edge;  // "proxyEdge"
};

struct RecorderStartArgs {
    std::string project_root;  // "projectRoot"
    std::string name;
    bool system_sound = false;  // "systemSound"
    bool microphone = false;
};

struct RecorderFileOpenArgs {
    std::string project_root;
    std::string name;
    std::string kind;
};

struct CommandBodies {
    template <typename... A>
    using Slot = std::function<CommandOutcome(A...)>;

    // Flow composer.
    Slot<composer::ComposerState&> composer_list_flows;
    Slot<composer::ComposerState&, const std::string&> composer_get_flow;                // id
    Slot<composer::ComposerState&, const std::string&, const Json&> composer_save_flow;  // id, definition
    Slot<composer::ComposerState&, const std::string&> composer_delete_flow;             // id
    Slot<composer::ComposerState&> composer_get_autosave;
    Slot<composer::ComposerState&, const Json&> composer_autosave_flow;            // definition
    Slot<composer::ComposerState&, const std::string&> composer_new_conversation;  // flow_id
    Slot<composer::ComposerState&, const std::string&> composer_stop_flow_run;     // run_id
    Slot<> composer_list_components;
    // The run's shared state is handed over as a shared pointer: the run
    // outlives the call (hold host.runtime().hold() until its last message).
    Slot<CommandHost&, std::shared_ptr<composer::ComposerState>, ComposerStartFlowRunArgs> composer_start_flow_run;
    Slot<CommandHost&, ComposerRunFlowArgs> composer_run_flow;

    // Pixel filters. Raw-body rows get the whole call (payload and headers).
    Slot<CommandHost&, pixels::PixelSessions&, const NativeCall&> pixels_hold;
    Slot<CommandHost&, const NativeCall&> pixels_heal;
    Slot<CommandHost&, pixels::PixelSessions&, const PixelsFilterArgs&> pixels_filter;
    Slot<pixels::PixelSessions&, std::uint64_t> pixels_release;  // handle

    // Machine monitor.
    Slot<CommandHost&, machine::MachineState&> machine_sample;
    Slot<machine::MachineState&> machine_stop;

    // Updates; the host stands for the running application.
    Slot<CommandHost&, updater::PendingUpdate&> update_check;
    Slot<CommandHost&, updater::PendingUpdate&> update_install;

    // Screen recorder.
    Slot<CommandHost&, const RecorderStartArgs&> recorder_start;
    Slot<screen_recorder::RecorderState&> recorder_stop;
    Slot<screen_recorder::web::WebFiles&, const RecorderFileOpenArgs&> recorder_file_open;
    Slot<screen_recorder::web::WebFiles&, const NativeCall&> recorder_file_append;
    Slot<screen_recorder::web::WebFiles&, std::uint64_t, bool> recorder_file_close;  // id, keep

    // Clipboard and picture shrinking (raw bodies where the row says so).
    Slot<CommandHost&> read_clipboard_image;
    Slot<CommandHost&, const NativeCall&> write_clipboard_image;
    Slot<CommandHost&, const NativeCall&> shrink_image_bytes;
};

}  // namespace quorvane::desktop
