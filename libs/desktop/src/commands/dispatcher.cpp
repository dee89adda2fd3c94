#include "quorvane/desktop/commands/dispatcher.hpp"

#include <array>
#include <unordered_map>

#include "quorvane/base/json.hpp"
#include "quorvane/desktop/commands/arguments.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/files/downloads.hpp"
#include "quorvane/desktop/files/external_files.hpp"
#include "quorvane/desktop/files/tokens.hpp"

namespace quorvane::desktop {
namespace {

using Handler = CommandOutcome (*)(const NativeCall&);

struct CommandRow {
    CommandInfo info;
    Handler handler;
    // Task rows: the answer when the body throws ("{}" = what it threw).
    std::string_view task_failure;
};

CommandOutcome not_built(const NativeCall& call) {
    return fail(Error::Kind::Other, call.command + " is not built yet");
}

// Runs a plugged-in body, or answers that it is not built yet.
template <typename Slot, typename... A>
CommandOutcome run_slot(const NativeCall& call, const Slot& slot, A&&... args) {
    if (!slot) return not_built(call);
    return slot(std::forward<A>(args)...);
}

CommandBodies& bodies(const NativeCall& call) { return call.host->bodies(); }

// Argument reading fails with the finished text for the page; QV_TRY passes
// it on as the command's failure, so the body never runs.

// ---- external files and tokens ------------------------------------------------

CommandOutcome cmd_local_token(const NativeCall& call) {
    const Arguments args(call);
    auto token = QV_TRY(args.state<LocalToken>("token"));
    return local_token(*token);
}

CommandOutcome cmd_vizede_token(const NativeCall&) { return vizede_token(); }

CommandOutcome cmd_open_external(const NativeCall& call) {
    const Arguments args(call);
    auto url = QV_TRY(args.text("url"));
    return open_external(url);
}

CommandOutcome cmd_open_file_bytes(const NativeCall& call) {
    const Arguments args(call);
    auto name = QV_TRY(args.text("name"));
    auto base64 = QV_TRY(args.text("base64"));
    return open_file_bytes(name, base64);
}

CommandOutcome cmd_read_external_file(const NativeCall& call) {
    const Arguments args(call);
    auto path = QV_TRY(args.text("path"));
    auto root = QV_TRY(args.optional_text("projectRoot"));
    return read_external_file(path, root);
}

CommandOutcome cmd_read_external_bytes(const NativeCall& call) {
    const Arguments args(call);
    auto path = QV_TRY(args.text("path"));
    auto root = QV_TRY(args.optional_text("projectRoot"));
    return read_external_bytes(path, root);
}

// ---- composer -----------------------------------------------------------------

CommandOutcome cmd_composer_list_flows(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    return run_slot(call, bodies(call).composer_list_flows, *state);
}

CommandOutcome cmd_composer_get_flow(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    auto id = QV_TRY(args.text("id"));
    return run_slot(call, bodies(call).composer_get_flow, *state, id);
}

CommandOutcome cmd_composer_save_flow(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    auto id = QV_TRY(args.text("id"));
    auto definition = QV_TRY(args.json("definition"));
    return run_slot(call, bodies(call).composer_save_flow, *state, id, definition);
}

CommandOutcome cmd_composer_delete_flow(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    auto id = QV_TRY(args.text("id"));
    return run_slot(call, bodies(call).composer_delete_flow, *state, id);
}

CommandOutcome cmd_composer_get_autosave(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    return run_slot(call, bodies(call).composer_get_autosave, *state);
}

CommandOutcome cmd_composer_autosave_flow(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    auto definition = QV_TRY(args.json("definition"));
    return run_slot(call, bodies(call).composer_autosave_flow, *state, definition);
}

CommandOutcome cmd_composer_new_conversation(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    auto flow_id = QV_TRY(args.text("flowId"));
    return run_slot(call, bodies(call).composer_new_conversation, *state, flow_id);
}

CommandOutcome cmd_composer_stop_flow_run(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    auto run_id = QV_TRY(args.text("runId"));
    return run_slot(call, bodies(call).composer_stop_flow_run, *state, run_id);
}

CommandOutcome cmd_composer_list_components(const NativeCall& call) {
    return run_slot(call, bodies(call).composer_list_components);
}

CommandOutcome cmd_composer_start_flow_run(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<composer::ComposerState>("state"));
    ComposerStartFlowRunArgs run;
    run.definition = QV_TRY(args.json("definition"));
    run.input = QV_TRY(args.text("input"));
    run.on_event = QV_TRY(args.channel("onEvent"));
    run.relay = QV_TRY(args.optional_relay("relay"));
    run.workspace_root = QV_TRY(args.optional_text("workspaceRoot"));
    run.memory = QV_TRY(args.optional_memory("memory"));
    run.bridged = QV_TRY(args.optional_bridged("bridged"));
    return run_slot(call, bodies(call).composer_start_flow_run, *call.host, state, std::move(run));
}

CommandOutcome cmd_composer_run_flow(const NativeCall& call) {
    const Arguments args(call);
    ComposerRunFlowArgs run;
    run.definition = QV_TRY(args.json("definition"));
    run.input = QV_TRY(args.text("input"));
    run.workspace_root = QV_TRY(args.optional_text("workspaceRoot"));
    return run_slot(call, bodies(call).composer_run_flow, *call.host, std::move(run));
}

// ---- pixels -------------------------------------------------------------------

CommandOutcome cmd_pixels_hold(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<pixels::PixelSessions>("state"));
    return run_slot(call, bodies(call).pixels_hold, *call.host, *state, call);
}

CommandOutcome cmd_pixels_heal(const NativeCall& call) {
    return run_slot(call, bodies(call).pixels_heal, *call.host, call);
}

CommandOutcome cmd_pixels_filter(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<pixels::PixelSessions>("state"));
    PixelsFilterArgs filter;
    filter.handle = QV_TRY(args.unsigned64("handle"));
    filter.filter = QV_TRY(args.text("filter"));
    filter.params = QV_TRY(args.json("params"));
    filter.area = QV_TRY(args.rect("area"));
    filter.proxy_edge = QV_TRY(args.optional_unsigned32("proxyEdge"));
    return run_slot(call, bodies(call).pixels_filter, *call.host, *state, filter);
}

CommandOutcome cmd_pixels_release(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<pixels::PixelSessions>("state"));
    auto handle = QV_TRY(args.unsigned64("handle"));
    return run_slot(call, bodies(call).pixels_release, *state, handle);
}

// ---- machine monitor, updates ------------------------------------------------

CommandOutcome cmd_machine_sample(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<machine::MachineState>("state"));
    return run_slot(call, bodies(call).machine_sample, *call.host, *state);
}

CommandOutcome cmd_machine_stop(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<machine::MachineState>("state"));
    return run_slot(call, bodies(call).machine_stop, *state);
}

CommandOutcome cmd_update_check(const NativeCall& call) {
    const Arguments args(call);
    auto pending = QV_TRY(args.state<updater::PendingUpdate>("pending"));
    return run_slot(call, bodies(call).update_check, *call.host, *pending);
}

CommandOutcome cmd_update_install(const NativeCall& call) {
    const Arguments args(call);
    auto pending = QV_TRY(args.state<updater::PendingUpdate>("pending"));
    return run_slot(call, bodies(call).update_install, *call.host, *pending);
}

// ---- screen recorder ---------------------------------------------------------

CommandOutcome cmd_recorder_supported(const NativeCall&) {
    // The page records the screen itself, through the web view's media stream.
    return json_answer(Json{{"supported", true}, {"reason", nullptr}, {"how", "webview"}});
}

CommandOutcome cmd_recorder_start(const NativeCall& call) {
    const Arguments args(call);
    RecorderStartArgs start;
    start.project_root = QV_TRY(args.text("projectRoot"));
    start.name = QV_TRY(args.text("name"));
    start.system_sound = QV_TRY(args.flag("systemSound"));
    start.microphone = QV_TRY(args.flag("microphone"));
    return run_slot(call, bodies(call).recorder_start, *call.host, start);
}

CommandOutcome cmd_recorder_stop(const NativeCall& call) {
    const Arguments args(call);
    auto state = QV_TRY(args.state<screen_recorder::RecorderState>("state"));
    return run_slot(call, bodies(call).recorder_stop, *state);
}

CommandOutcome cmd_recorder_file_open(const NativeCall& call) {
    const Arguments args(call);
    auto files = QV_TRY(args.state<screen_recorder::web::WebFiles>("state"));
    RecorderFileOpenArgs open;
    open.project_root = QV_TRY(args.text("projectRoot"));
    open.name = QV_TRY(args.text("name"));
    open.kind = QV_TRY(args.text("kind"));
    return run_slot(call, bodies(call).recorder_file_open, *files, open);
}

CommandOutcome cmd_recorder_file_append(const NativeCall& call) {
    const Arguments args(call);
    auto files = QV_TRY(args.state<screen_recorder::web::WebFiles>("state"));
    return run_slot(call, bodies(call).recorder_file_append, *files, call);
}

CommandOutcome cmd_recorder_file_close(const NativeCall& call) {
    const Arguments args(call);
    auto files = QV_TRY(args.state<screen_recorder::web::WebFiles>("state"));
    auto id = QV_TRY(args.unsigned64("id"));
    auto keep = QV_TRY(args.flag("keep"));
    return run_slot(call, bodies(call).recorder_file_close, *files, id, keep);
}

// ---- clipboard, pictures, downloads --------------------------------------------

CommandOutcome cmd_read_clipboard_image(const NativeCall& call) {
    return run_slot(call, bodies(call).read_clipboard_image, *call.host);
}

CommandOutcome cmd_write_clipboard_image(const NativeCall& call) {
    return run_slot(call, bodies(call).write_clipboard_image, *call.host, call);
}

CommandOutcome cmd_shrink_image_bytes(const NativeCall& call) {
    return run_slot(call, bodies(call).shrink_image_bytes, *call.host, call);
}

CommandOutcome cmd_save_download(const NativeCall& call) {
    const Arguments args(call);
    auto filename = QV_TRY(args.text("filename"));
    auto bytes = QV_TRY(args.text("bytesB64"));
    return save_to_downloads(filename, bytes);
}

CommandOutcome cmd_save_media_image(const NativeCall& call) {
    const Arguments args(call);
    auto filename = QV_TRY(args.text("filename"));
    auto bytes = QV_TRY(args.text("bytesB64"));
    return save_to_media_images(filename, bytes);
}

constexpr auto AtOnce = CommandRuns::AtOnce;
constexpr auto Task = CommandRuns::Task;

const std::array<CommandRow, 36> kRows{{
    {{"local_token", AtOnce}, cmd_local_token, {}},
    {{"vizede_token", AtOnce}, cmd_vizede_token, {}},
    {{"open_external", AtOnce}, cmd_open_external, {}},
    {{"open_file_bytes", AtOnce}, cmd_open_file_bytes, {}},
    {{"read_external_file", AtOnce}, cmd_read_external_file, {}},
    {{"read_external_bytes", AtOnce}, cmd_read_external_bytes, {}},
    {{"composer_list_flows", AtOnce}, cmd_composer_list_flows, {}},
    {{"composer_get_flow", AtOnce}, cmd_composer_get_flow, {}},
    {{"composer_save_flow", AtOnce}, cmd_composer_save_flow, {}},
    {{"composer_delete_flow", AtOnce}, cmd_composer_delete_flow, {}},
    {{"composer_get_autosave", AtOnce}, cmd_composer_get_autosave, {}},
    {{"composer_autosave_flow", AtOnce}, cmd_composer_autosave_flow, {}},
    {{"composer_new_conversation", AtOnce}, cmd_composer_new_conversation, {}},
    {{"composer_stop_flow_run", AtOnce}, cmd_composer_stop_flow_run, {}},
    {{"composer_list_components", AtOnce}, cmd_composer_list_components, {}},
    {{"composer_start_flow_run", Task}, cmd_composer_start_flow_run, "composer_start_flow_run task failed: {}"},
    {{"composer_run_flow", Task}, cmd_composer_run_flow, "composer_run_flow task failed: {}"},
    {{"pixels_hold", Task}, cmd_pixels_hold, "pixels_hold failed: {}"},
    {{"pixels_heal", Task}, cmd_pixels_heal, "pixels_heal failed: {}"},
    {{"pixels_filter", Task}, cmd_pixels_filter, "pixels_filter failed: {}"},
    {{"pixels_release", AtOnce}, cmd_pixels_release, {}},
    {{"machine_sample", Task}, cmd_machine_sample, "machine sample task failed: {}"},
    {{"machine_stop", AtOnce}, cmd_machine_stop, {}},
    {{"update_check", Task}, cmd_update_check, "update_check task failed: {}"},
    {{"update_install", Task}, cmd_update_install, "update_install task failed: {}"},
    {{"recorder_supported", Task}, cmd_recorder_supported, "recorder_supported task failed: {}"},
    {{"recorder_start", Task}, cmd_recorder_start, "recorder_start task failed: {}"},
    {{"recorder_stop", AtOnce}, cmd_recorder_stop, {}},
    {{"recorder_file_open", AtOnce}, cmd_recorder_file_open, {}},
    {{"recorder_file_append", AtOnce}, cmd_recorder_file_append, {}},
    {{"recorder_file_close", AtOnce}, cmd_recorder_file_close, {}},
    {{"read_clipboard_image", Task}, cmd_read_clipboard_image, "clipboard image task failed: {}"},
    {{"write_clipboard_image", Task}, cmd_write_clipboard_image, "clipboard write task failed: {}"},
    {{"shrink_image_bytes", Task}, cmd_shrink_image_bytes, "image shrink task failed: {}"},
    {{"save_download", AtOnce}, cmd_save_download, {}},
    {{"save_media_image", AtOnce}, cmd_save_media_image, {}},
}};

const std::array<CommandInfo, 36>& command_infos() {
    static const std::array<CommandInfo, 36> infos = [] {
        std::array<CommandInfo, 36> out{};
        for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].info;
        return out;
    }();
    return infos;
}

const CommandRow* find_row(std::string_view name) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const CommandRow*> map;
        for (const auto& row : kRows) map.emplace(row.info.name, &row);
        return map;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

NativeAnswer to_answer(CommandOutcome outcome) {
    if (!outcome) return NativeAnswer::of_failure(std::move(outcome.error().message));
    if (auto* bytes = std::get_if<Bytes>(&*outcome)) return NativeAnswer::of_bytes(std::move(*bytes));
    try {
        return NativeAnswer::of_json(std::get<Json>(*outcome).dump());
    } catch (const Json::exception& e) {
        // Text that is not UTF-8 cannot travel as JSON: the call fails with the writer's words.
        return NativeAnswer::of_failure(std::string(base::without_json_exception_tag(e.what())));
    }
}

std::string fill(std::string_view templ, std::string_view value) {
    std::string out(templ);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

void run_row(const CommandRow& row, const NativeCall& call) {
    NativeAnswer answer;
    try {
        answer = to_answer(row.handler(call));
    } catch (...) {
        const std::string what = exception_text(std::current_exception());
        answer = NativeAnswer::of_failure(row.task_failure.empty() ? call.command + " failed: " + what
                                                                   : fill(row.task_failure, what));
    }
    call.answer->answer(std::move(answer));
}

}  // namespace

std::span<const CommandInfo> native_commands() { return command_infos(); }

std::string unknown_command_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch_native_command(NativeCall call) {
    const CommandRow* row = find_row(call.command);
    if (row == nullptr) return false;
    if (!call.answer) call.answer = std::make_shared<AnswerSlot>(nullptr);
    if (row->info.runs == CommandRuns::AtOnce) {
        run_row(*row, call);
        return true;
    }
    CommandRuntime& runtime = call.host->runtime();
    runtime.spawn_task([row, call = std::move(call)]() { run_row(*row, call); });
    return true;
}

}  // namespace quorvane::desktop
