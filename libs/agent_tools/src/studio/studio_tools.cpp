// The studio tools: requests for the Studio's page, through the StudioDoor.
#include "quorvane/agent_tools/studio/studio_tools.hpp"

#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/filesystem/workspace_path.hpp"
#include "quorvane/agent_tools/tasks/task_text.hpp"

#include <quorvane/base/text.hpp>

#include <functional>
#include <system_error>

namespace quorvane::agent_tools {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using StudioTool = DoorTool<StudioDoor>;
using Run = StudioTool::Run;

// define() stamps this category on each tool definition built below.
constexpr std::string_view kCategory = "studio";
// Kinds are stored in lower case and without a dot, because one_of compares them exactly with what
// extension_of returns; an entry such as ".PNG" would never match.
constexpr std::string_view kPictureKinds[] = {"png", "jpg", "jpeg", "webp"};
// Wider than kPictureKinds: the media editor also takes gif and bmp, while pictures for texturing
// do not. The refusal in open_in_media_editor spells these formats out by hand, so a change here
// needs the same change there.
constexpr std::string_view kEditorPictureKinds[] = {"png", "jpg", "jpeg", "webp", "gif", "bmp"};
constexpr std::string_view kModelKinds[] = {"glb", "gltf", "fbx"};
// Compared after lower-casing, so entries must be lower case. The same words are written out in
// the error texts of texture_from_pictures.
constexpr std::string_view kSides[] = {"front", "back", "left", "right"};
constexpr std::string_view kStudios[] = {"code", "media", "three-d", "video", "design"};
// One picture for each entry of kSides. The count is also written in words in the "one to four"
// message and in the tool's description.
constexpr std::size_t kMaxPictures = 4;

// Reads an optional string argument leniently: non-object args, a missing key, a value that is not
// a string and a blank string all come back as nullopt, so callers handle one "not given" case.
// For example "  front.png " gives "front.png", while "   " and 42 give nullopt. The view points
// into the JSON value, so the text is copied into a string before it is returned.
std::optional<std::string> text_arg(const json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    const std::string_view text = base::trim_unicode_whitespace(it->get_ref<const std::string&>());
    return text.empty() ? std::nullopt : std::optional(std::string(text));
}

bool one_of(std::span<const std::string_view> words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The single way from these tools to the Studio. A failure at the door is rewrapped as an internal
// error that keeps only its message, which sets it apart from the invalid-argument errors the
// tools raise themselves before asking.
Result<json> ask(StudioDoor& door, std::string_view tool, const json& input, const ToolContext& context) {
    auto answer = door.ask(tool, input, context);
    if (!answer) return std::unexpected(internal_error(answer.error().message));
    return std::move(*answer);
}

// Gives the last extension in lower case without its dot, ready for one_of: "Hero.PNG" gives "png"
// and "a.tar.gz" gives "gz". A name with no extension, or a dotfile such as ".png", gives an empty
// string, which matches none of the kind lists. Only the name is looked at, not the file's
// contents.
std::string extension_of(const stdfs::path& path) {
    std::string ext = base::utf8_lossy(path.extension().string());
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return base::ascii_lower(ext);
}

// The guard, the root itself, and the file's metadata (links followed).
struct ProjectFile {
    // The path used for disk access and for the extension check; what goes to the Studio is
    // relative instead.
    stdfs::path resolved;
    // Stays 0 for a folder, so callers test folder before they trust the size.
    std::uintmax_t size = 0;
    bool folder = false;
    std::string relative;  // "/" between parts
};

// Turns a path given by the caller into a checked ProjectFile, or the first error met. The order
// matters: the path is resolved, then held to the project, and only then is the disk asked about
// it. The caller supplies the whole "outside" message, so that each tool can say what it needed
// the file for.
Result<ProjectFile> project_file(const ToolContext& context, std::string_view path, const std::string& outside) {
    ProjectFile file;
    file.resolved = QV_TRY(resolve_workspace_path(context, path));
    // Resolving is not enough by itself: the file must also lie within workspace_root, because
    // relative is worked out from that root further down.
    if (!path_within(file.resolved, context.workspace_root)) return std::unexpected(invalid_argument(outside));
    // The error_code overloads are used so that a filesystem failure becomes a returned error
    // instead of an exception.
    std::error_code ec;
    const stdfs::file_status status = stdfs::status(file.resolved, ec);
    if (ec || !stdfs::exists(status)) {
        // A missing file can show up as a not-found status or as an error code of
        // no_such_file_or_directory, and both become "No file at". Since links are followed, a
        // link whose target is gone lands here too. Other codes, such as permission denied, are
        // reported as I/O errors with the system's own text.
        if (!ec || ec == std::errc::no_such_file_or_directory) {
            return std::unexpected(not_found_error("No file at " + std::string(path) + "."));
        }
        return std::unexpected(io_error(ec.message()));
    }
    file.folder = stdfs::is_directory(status);
    // file_size is defined for regular files and reports an error for a directory, so a folder
    // skips it and is left for the caller to refuse in its own words.
    if (!file.folder) {
        file.size = stdfs::file_size(file.resolved, ec);
        if (ec) return std::unexpected(io_error(ec.message()));
    }
    // With a root of /p and a resolved path of /p/art/front.png this gives "art/front.png". The
    // text ends up in JSON, and nlohmann's dump throws by default on invalid UTF-8, hence the
    // lossy conversion.
    file.relative = base::utf8_lossy(file.resolved.lexically_relative(context.workspace_root).generic_string());
    for (char& c : file.relative) {
        if (c == '\\') c = '/';
    }
    return file;
}

// Whole mebibytes, rounded down, for error messages only: 70,000,000 bytes gives "66". The limits
// themselves are compared in bytes.
std::string mib(std::uintmax_t bytes) { return std::to_string(bytes / (1024 * 1024)); }

// ---- the tools ----

Result<json> speak(StudioDoor& door, const json& args, const ToolContext& context) {
    const auto text = text_arg(args, "text");
    if (!text) return std::unexpected(invalid_argument("Nothing to say: text is empty."));
    const json answer = QV_TRY(ask(door, "speak", args, context));
    // The line reported is the one the Studio says it spoke; the trimmed text stands in when the
    // answer has no "spoken" string. An answer of {"spoken": "Hi", "note": "slower"} becomes “Hi”
    // (slower), and without a note the brackets are left out.
    const std::string line = answer.is_object() && answer.contains("spoken") && answer["spoken"].is_string()
                                 ? answer["spoken"].get<std::string>()
                                 : *text;
    std::string note;
    if (answer.is_object() && answer.contains("note") && answer["note"].is_string()) note = answer["note"];
    return json{{"text", "\u201c" + line + "\u201d" + (note.empty() ? std::string() : " (" + note + ")")}};
}

// Every check runs before the door is asked, so a refused call leaves the editor untouched. The
// folder check has to come before the others: a folder named "art.png" would pass the extension
// test, and its size of 0 would pass the limit.
Result<json> open_in_media_editor(StudioDoor& door, const json& args, const ToolContext& context) {
    const auto path = text_arg(args, "path");
    if (!path) return std::unexpected(invalid_argument("Send path: the picture file to open."));
    // A missing, blank or non-string "as" falls back to "tab", the same default the definition
    // declares in register_studio_tools; the two have to agree. " Layer " is accepted as "layer",
    // but an unknown word is refused, not replaced by the default.
    const std::string as = base::ascii_lower(text_arg(args, "as").value_or("tab"));
    if (as != "tab" && as != "layer") {
        return std::unexpected(invalid_argument("as is '" + as + "'; send 'tab' or 'layer'."));
    }
    const ProjectFile file = QV_TRY(project_file(
        context, *path, *path + " is not in the project; only the project's pictures open in the editor."));
    if (file.folder) return std::unexpected(invalid_argument(*path + " is a folder, not a picture file."));
    if (!one_of(kEditorPictureKinds, extension_of(file.resolved))) {
        return std::unexpected(
            invalid_argument(*path + " is not a picture the editor opens: send a PNG, JPEG, WebP, GIF or BMP file."));
    }
    // A file of exactly kPictureLimit bytes is accepted. The 64 in the message is typed out, so it
    // has to change together with the constant.
    if (file.size > kPictureLimit) {
        return std::unexpected(
            invalid_argument(*path + " is " + mib(file.size) + " MB; the editor opens pictures up to 64 MB."));
    }
    std::string name = base::utf8_lossy(file.resolved.filename().string());
    // "file" carries the bare file name, falling back to the path as given if there is none, and
    // "path" the place within the project.
    json input = {{"as", as}, {"file", name.empty() ? *path : name}, {"path", file.relative}};
    // Here "name" is the title the caller chose. The key is left out when none was given, not sent
    // as null.
    if (auto title = text_arg(args, "name")) input["name"] = *title;
    return json{{"text", studio_answer_text(QV_TRY(ask(door, "open_in_media_editor", input, context)))}};
}

// Takes the same steps as open_in_media_editor with the model kinds and limit, and sends nothing
// but the project-relative path.
Result<json> open_in_3d_editor(StudioDoor& door, const json& args, const ToolContext& context) {
    const auto path = text_arg(args, "path");
    if (!path) return std::unexpected(invalid_argument("Send path: the model file to open."));
    const ProjectFile file = QV_TRY(project_file(
        context, *path, *path + " is not in the project; only the project's models open in the 3D editor."));
    if (file.folder) return std::unexpected(invalid_argument(*path + " is a folder, not a model file."));
    if (!one_of(kModelKinds, extension_of(file.resolved))) {
        return std::unexpected(
            invalid_argument(*path + " is not a model the 3D editor opens: send a .glb, .gltf or .fbx file."));
    }
    // As with pictures, the limit itself is allowed, and the 256 in the message is written by hand
    // beside kModelLimit.
    if (file.size > kModelLimit) {
        return std::unexpected(
            invalid_argument(*path + " is " + mib(file.size) + " MB; the 3D editor opens models up to 256 MB."));
    }
    return json{
        {"text", studio_answer_text(QV_TRY(ask(door, "open_in_3d_editor", {{"path", file.relative}}, context)))}};
}

Result<json> switch_studio(StudioDoor& door, const json& args, const ToolContext& context) {
    // A missing "to" becomes an empty string, which is not in kStudios, so it is refused by the
    // same branch as an unknown word and there is no default studio.
    const std::string to = base::ascii_lower(text_arg(args, "to").value_or(""));
    if (!one_of(kStudios, to)) {
        return std::unexpected(
            invalid_argument("to is '" + to + "'; send 'code', 'media', 'three-d', 'video' or 'design'."));
    }
    return json{{"text", studio_answer_text(QV_TRY(ask(door, "switch_studio", {{"to", to}}, context)))}};
}

// Normalises three loose inputs (pictures, a model or object, and base_tone) into one request in
// which all four keys are always present, with null for what was not given. The door is asked
// once, at the end, so one bad picture stops the whole call before anything reaches the 3D editor.
Result<json> texture_from_pictures(StudioDoor& door, const json& args, const ToolContext& context) {
    // Indexing a const JSON object with a key it lacks is undefined behaviour in nlohmann, so
    // contains comes first. A null pointer then stands for "not sent" and shares the error for a
    // wrong type or an empty list.
    const json* pictures = args.is_object() && args.contains("pictures") ? &args["pictures"] : nullptr;
    if (pictures == nullptr || !pictures->is_array() || pictures->empty()) {
        return std::unexpected(invalid_argument("Send pictures: the picture files of the model, one to four."));
    }
    // Counted before the loop, so a list that is too long is refused without touching the disk.
    if (pictures->size() > kMaxPictures) {
        return std::unexpected(invalid_argument(std::to_string(pictures->size()) +
                                                " pictures were sent; a model takes one for each side, " +
                                                std::to_string(kMaxPictures) + " at most (front, back, left, right)."));
    }
    json checked = json::array();
    // Each entry may be a plain path or an object, and both forms are reduced to path and side.
    // "front.png" gives that path with no side; {"path": "a.png", "side": "Back"} gives "a.png"
    // with "back".
    for (const auto& picture : *pictures) {
        std::optional<std::string> path, side;
        if (picture.is_string()) {
            const std::string_view text = base::trim_unicode_whitespace(picture.get_ref<const std::string&>());
            if (!text.empty()) path = std::string(text);
        } else if (picture.is_object()) {
            path = text_arg(picture, "path");
            if (auto word = text_arg(picture, "side")) side = base::ascii_lower(*word);
        }
        // Catches entries of another type, such as a number, as well as blank strings and objects
        // without a usable path.
        if (!path) {
            return std::unexpected(invalid_argument(
                "Each picture is a path, or an object with a path: {\"path\": \"front.png\", \"side\": \"front\"}."));
        }
        // A side that is missing, blank or not a string counts as left out and passes; only a word
        // outside kSides is refused.
        if (side && !one_of(kSides, *side)) {
            return std::unexpected(invalid_argument(*path + ": side is '" + *side +
                                                    "'; send 'front', 'back', 'left' or 'right', or leave it out."));
        }
        const std::string relative =
            QV_TRY(check_project_file(context, *path, kPictureKinds, "a picture", kPictureLimit));
        // A default-constructed json is null, so a picture without a side goes out as "side":
        // null. The order of the list is kept.
        checked.push_back({{"path", relative}, {"side", side ? json(*side) : json()}});
    }
    // Stays null unless a model file was given and passed its checks; the test against object
    // below relies on that.
    json model;
    if (const auto given = text_arg(args, "model")) {
        model = QV_TRY(check_project_file(context, *given, kModelKinds, "a model the 3D editor opens", kModelLimit));
    }
    const auto object = text_arg(args, "object");
    // Only sending both is an error. With neither, model and object both go out as null, and the
    // choice of object is left to the Studio. The model file has been checked by now, so a bad
    // model path is reported ahead of this clash.
    if (!model.is_null() && object) {
        return std::unexpected(invalid_argument(
            "Send model (a file to bring in and texture) or object (one already in the scene), not both."));
    }
    // True unless args holds a real boolean false. The string "false" or the number 0 is not a
    // boolean, so it leaves the tone on, matching the default in the definition.
    const bool base_tone =
        !(args.contains("base_tone") && args["base_tone"].is_boolean()) || args["base_tone"].get<bool>();
    const json input = {
        {"base_tone", base_tone}, {"model", model}, {"object", object ? json(*object) : json()}, {"pictures", checked}};
    return json{{"text", studio_answer_text(QV_TRY(ask(door, "texture_from_pictures", input, context)))}};
}

// fallback is the default shown in the definition. The tool functions above do not read it; they
// apply their own defaults, so both places must be kept the same.
ToolParamSpec param(std::string name, std::string description, ParamType type, bool required = false,
                    std::optional<json> fallback = std::nullopt) {
    return ToolParamSpec{std::move(name), std::move(description), type, required, std::move(fallback)};
}

ToolDefinition define(std::string name, std::string description, std::vector<ToolParamSpec> params) {
    return ToolDefinition{std::move(name), std::move(description), std::string(kCategory), std::move(params)};
}

}  // namespace

// Picks the readable part of a Studio answer: a non-blank "said", trimmed; otherwise a bare string
// as it is; otherwise the whole answer as compact JSON. So {"said": " Opened. "} gives "Opened.",
// while {"said": " "} falls through and is shown as JSON, which means an unexpected answer is
// still visible to the caller.
std::string studio_answer_text(const json& answer) {
    if (answer.is_object()) {
        if (const auto said = answer.find("said"); said != answer.end() && said->is_string()) {
            const std::string_view text = base::trim_unicode_whitespace(said->get_ref<const std::string&>());
            if (!text.empty()) return std::string(text);
        }
    }
    if (answer.is_string()) return answer.get<std::string>();
    return compact_json(answer);
}

// Checks that path names a file in the project, of one of the given kinds and no larger than limit
// bytes, and returns it relative to the root with "/" between parts. role is put into the messages
// as it stands, after "not" and before "may be", so it needs its article, as in "a picture". kinds
// must be lower case without dots.
Result<std::string> check_project_file(const ToolContext& context, std::string_view path,
                                       std::span<const std::string_view> kinds, std::string_view role,
                                       std::uint64_t limit) {
    const std::string text(path);
    const ProjectFile file =
        QV_TRY(project_file(context, path, text + " is not in the project; only the project's files can be used."));
    if (file.folder) return std::unexpected(invalid_argument(text + " is a folder, not " + std::string(role) + "."));
    if (!one_of(kinds, extension_of(file.resolved))) {
        std::string listed;
        // Builds the list for the message: png, jpg and webp become ".png, .jpg, .webp".
        for (const auto kind : kinds) listed += (listed.empty() ? "." : ", .") + std::string(kind);
        return std::unexpected(
            invalid_argument(text + " is not " + std::string(role) + ": send one of " + listed + "."));
    }
    if (file.size > limit) {
        return std::unexpected(invalid_argument(text + " is " + mib(file.size) + " MB; " + std::string(role) +
                                                " may be up to " + mib(limit) + " MB."));
    }
    return file.relative;
}

// Pairs each definition with the function that runs it, then registers them all over the one
// shared door. The descriptions and parameter texts state formats, defaults and limits that the
// functions enforce separately, so a change to either side needs the other looked at.
void register_studio_tools(ToolDispatcher& dispatcher, const std::shared_ptr<StudioDoor>& door) {
    // The name in each definition is the same string its function passes to ask, written out
    // twice; renaming a tool means deciding on both.
    const std::vector<std::pair<ToolDefinition, Run>> tools = {
        {define("speak",
                "Your VOICE: say a line out loud to the user, in your own voice, through the Studio. Speech is ON for "
                "this user: they hear you as well as read you. Call speak FIRST in every answer, before writing "
                "anything, with one to three plain spoken sentences: the heart of the answer, or what you are about "
                "to do, as you would say it aloud. Then write the full answer as usual; don't open it by repeating "
                "the spoken line word for word. Speak once per turn; speak again only when a tool's result changes "
                "the answer and the user should hear it. What you speak is heard, not shown, so your written answer "
                "must stand on its own. Words only: no code, paths, lists, markdown or emoji; say numbers and names "
                "as a person would. Returns once the user has heard it. Fails, with why, when speech is off in the "
                "Studio, the voice reads the full answer instead, or the line is too long \u2014 then carry on in "
                "writing and don't retry.",
                {param("text", "What to say, as spoken sentences. Plain words; no markup.", ParamType::String, true),
                 param("expressivity",
                       "This line's delivery, -2 (calm and measured) to 2 (animated), 0 the voice's own. Omit for "
                       "your own setting. Only voices with the dial take it: if a result says this voice has none, "
                       "leave it out from then on.",
                       ParamType::Integer),
                 param("pace",
                       "This line's pace in percent of the voice's own, 70 to 150; 100 is the voice's own. Omit for "
                       "your own setting.",
                       ParamType::Integer)}),
         speak},
        {define("open_in_media_editor",
                "Open a picture file of this project in the Studio's media editor (Zadov Ezodud), where the user can "
                "edit it: as a tab of its own (the default), or as a new layer of the picture in the editor's front "
                "tab. Use it when the user asks to see, edit or work on a picture in the editor, or to bring one "
                "picture into another. The user stays in the studio they are in: this does NOT bring the media "
                "editor to the front, so tell them where the picture is; call switch_studio only if they ask to go "
                "there. PNG, JPEG, WebP, GIF or BMP; a picture over 8192 px a side opens scaled down. Returns where "
                "it landed: the tab, its title and size.",
                {param("path", "The picture file, relative to the project root (or absolute inside it).",
                       ParamType::String, true),
                 param("as",
                       "'tab' opens it as a picture of its own in a new tab (the default); 'layer' adds it as a new "
                       "layer just above the active layer of the picture in the front tab, centred, as a dropped "
                       "picture lands \u2014 one undo step (when nothing is open, it opens as a tab).",
                       ParamType::String, false, json("tab")),
                 param("name", "What to call it: the tab's title, or the layer's name. Omit for the file's own name.",
                       ParamType::String)}),
         open_in_media_editor},
        {define("open_in_3d_editor",
                "Open a 3D model file of this project (GLB, glTF or FBX) in the Studio's 3D editor: it is added to "
                "the scene beside what is there, with the textures and buffers it names, and its animations. Use it "
                "when the user asks to see, place or work on a model in the 3D editor. The user stays in the studio "
                "they are in: this does NOT bring the 3D editor to the front, so tell them where the model is; call "
                "switch_studio only if they ask to go there. Returns what was added: the object's name, its "
                "animations, and any file it names that was not found.",
                {param("path", "The model file, relative to the project root (or absolute inside it).",
                       ParamType::String, true)}),
         open_in_3d_editor},
        {define("texture_from_pictures",
                "Texture a 3D model from pictures of it, in the Studio's 3D editor, in one step. The model is "
                "unwrapped first when it came with no UVs; each picture's plain backdrop is cut away and the picture "
                "is laid on the model from the side it shows, as a projector would, fitted to the model's outline, "
                "on a layer of its own; the parts no picture sees take the colour of the surface next to them. Use "
                "it when the user has a mesh with no texture (a 3D generator's raw mesh, or one a generator refused "
                "to texture) and pictures of it: a front and a back at least, the two sides too for a better result. "
                "Each picture should show the whole model on a plain backdrop, in the pose the mesh is in. Send "
                "`model` to bring a model file into the scene and texture it, or leave it out to texture an object "
                "already in the 3D editor (`object` by name, else the selected one, else the only one). The 3D editor "
                "must have been opened once in the user's window; when it has not, this says so, and switch_studio "
                "with 'three-d' opens it. It does not bring the 3D editor to the front: tell the user where the "
                "result is. It can take a minute on a large mesh. Returns what was done: the object, whether it was "
                "unwrapped, the side each picture was laid from, and which sides were guesses to check.",
                {param("pictures",
                       "The pictures of the model, one to four, each a PNG, JPEG or WebP file of the project: a path "
                       "(relative to the project root), or an object {\"path\": \"\u2026\", \"side\": \"front\" | "
                       "\"back\" | \"left\" | \"right\"}. A picture sent without a side takes the one its file name "
                       "says (front.png, hero_back.jpg), else the next side free in the order front, back, left, "
                       "right: say the side when you know it and the name does not.",
                       ParamType::Array, true),
                 param("model",
                       "A model file of the project (GLB, glTF or FBX) to add to the 3D editor's scene and texture. "
                       "Leave it out to texture an object already in the scene.",
                       ParamType::String),
                 param("object",
                       "The name of the object in the 3D editor's scene to texture, when `model` is not sent. Leave "
                       "both out for the selected object, or the only one.",
                       ParamType::String),
                 param("base_tone",
                       "Spread the pictures' colours over the parts no picture sees (the sides between a front and a "
                       "back, the top of a head). Default true; false leaves those parts as the model was.",
                       ParamType::Boolean, false, json(true))}),
         texture_from_pictures},
        {define("switch_studio",
                "Bring one of the Studio's studios to the front of the user's window: 'code' (the IDE: files, "
                "terminal, chat), 'media' (the media editor, Zadov Ezodud), 'three-d' (the 3D editor), 'video' (the "
                "video editor) or 'design' (the design editor). Call it ONLY when the user asks to go to one, or to be "
                "shown something there; never on your own, and not because you opened something in it. Returns the "
                "studio now in front.",
                {param("to", "'code', 'media', 'three-d', 'video' or 'design'.", ParamType::String, true)}),
         switch_studio},
    };
    for (const auto& [definition, run] : tools) {
        // Each StudioTool is given the shared_ptr to the door, while definition and run come from
        // the local table, which is gone once this function returns.
        dispatcher.register_tool(std::make_shared<StudioTool>(definition, run, door));
    }
}

}  // namespace quorvane::agent_tools
