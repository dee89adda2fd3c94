/*
 * Fills the recorder entries of the command table with lambdas that pass calls on to WebFiles and
 * turn the results into JSON. A recording goes through open, which answers its id, then through
 * appends that carry this id, and ends with close.
 */
#include "quorvane/desktop/recorder/recorder_commands.hpp"

#include "quorvane/base/text.hpp"

namespace quorvane::desktop::screen_recorder {

namespace {

// Paths reach the page as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

}  // namespace

void plug_recorder_commands(CommandBodies& bodies) {
    // Refuses each call, so there is no recording for recorder_stop to end and that command
    // answers false.
    bodies.recorder_start = [](CommandHost&, const RecorderStartArgs&) -> CommandOutcome {
        return fail(Error::Kind::Other, "Here the recording is made by the window itself (recorder_file_open).");
    };
    bodies.recorder_stop = [](RecorderState&) -> CommandOutcome { return json_answer(false); };
    bodies.recorder_file_open = [](web::WebFiles& files, const RecorderFileOpenArgs& args) -> CommandOutcome {
        const web::RecordingOpened opened = QV_TRY(files.open(args.project_root, args.name, args.kind));
        Json answer = Json::object();
        answer["id"] = opened.id;
        answer["file"] = path_text(opened.file);
        return json_answer(std::move(answer));
    };
    bodies.recorder_file_append = [](web::WebFiles& files, const NativeCall& call) -> CommandOutcome {
        // The answer is the recording's running total in bytes, not the size of this chunk.
        const std::uint64_t total = QV_TRY(files.append(call.headers, call.payload));
        return json_answer(total);
    };
    bodies.recorder_file_close = [](web::WebFiles& files, std::uint64_t id, bool keep) -> CommandOutcome {
        // A discarded or empty recording comes back as a failure, since finish() then has no file
        // to report.
        const web::RecordingClosed closed = QV_TRY(files.close(id, keep));
        Json answer = Json::object();
        answer["file"] = path_text(closed.file);
        answer["bytes"] = closed.bytes;
        return json_answer(std::move(answer));
    };
}

}  // namespace quorvane::desktop::screen_recorder
