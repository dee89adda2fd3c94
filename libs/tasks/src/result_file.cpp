/*
 * Reads, checks and writes a run's result.json, and makes one from the run's reply when none
 * exists. Reading drops a bad file entry with a problem text and keeps the data; writing uses the
 * same entry check but refuses the whole result on a problem. A reply passes from the wrapped
 * handle's wait() through reply_before_separator to capture_reply_result, which ends in
 * write_run_result, so it meets the same limits. Both directions measure the data by its compact
 * dump.
 */
#include "quorvane/tasks/result_file.hpp"

#include <fmt/format.h>
#include <mutex>
#include <variant>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::tasks {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kResultName = "result.json";

std::string system_text(const std::error_code& code) { return code.message(); }

// Compares whole path components, not characters: /runs/ab is not inside /runs/a, though the text
// begins the same. A path equal to the folder counts as inside. Both paths must be canonical for
// the answer to mean anything.
bool inside(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

// The reason an entry is dropped, or the kept file.
std::variant<std::string, ResultFile> check_entry(const fs::path& root, const nlohmann::json& entry) {
    if (!entry.is_object()) return std::string("must be an object with a \"path\"");
    auto path_member = entry.find("path");
    if (path_member == entry.end() || !path_member->is_string()) return std::string("has no \"path\" string");
    const std::string given = path_member->get<std::string>();
    const fs::path as_path(given);
    // Joining an absolute path to root would replace root altogether, so it is refused before the
    // join.
    if (as_path.has_root_path()) return given + ": must be relative to the run folder";
    std::vector<std::string> parts;
    for (const auto& part : as_path) {
        const std::string text = part.string();
        if (text == "..") return given + ": \"..\" is not allowed — paths stay inside the run folder";
        // Dots and empty parts carry no meaning, so "./out//a.txt" is stored as "out/a.txt". A
        // path of nothing else, such as ".", ends up with no parts.
        if (text == "." || text.empty()) continue;
        parts.push_back(text);
    }
    if (parts.empty()) return std::string("empty \"path\"");
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    const fs::path named = root / joined;
    std::error_code code;
    // canonical follows links, so a folder link that leads out of the run folder is caught by the
    // inside test even though the text has no "..". It also fails when the target does not exist.
    const fs::path resolved = fs::canonical(named, code);
    if (code) return given + ": not found in the run folder";
    if (!inside(root, resolved)) return given + ": points outside the run folder";
    // Looks at the named path and not the resolved one, so a last component that is a link is
    // refused even if its target lies inside. Links among the parent folders pass when they
    // resolve inside.
    const auto status = fs::symlink_status(named, code);
    if (code) return given + ": " + system_text(code);
    if (fs::is_directory(status) || fs::is_symlink(status) || !fs::is_regular_file(status))
        return given + ": not a file";
    const auto size = fs::file_size(named, code);
    if (code) return given + ": " + system_text(code);
    ResultFile file{joined, std::nullopt, size};
    auto kind = entry.find("kind");
    // A blank or non-string kind is left unset without a problem; a kept one is stored untrimmed.
    if (kind != entry.end() && kind->is_string() && !base::trim_unicode_whitespace(kind->get<std::string>()).empty())
        file.kind = kind->get<std::string>();
    return file;
}

nlohmann::ordered_json file_entry_value(const ResultFile& file) {
    nlohmann::ordered_json value;
    value["path"] = file.path;
    // The member is left out, not written as null, when the file has no kind.
    if (file.kind) value["kind"] = *file.kind;
    value["bytes"] = file.bytes;
    return value;
}

}  // namespace

// Callers must pass an array. Order is kept, and a path listed twice is kept twice. Problems are
// appended, so texts already in the list stay.
std::vector<ResultFile> read_result_files(const fs::path& run_folder, const nlohmann::json& files,
                                          std::vector<std::string>& problems) {
    std::error_code code;
    // The root has to be canonical because check_entry compares it with canonical paths; a run
    // folder reached through a link would otherwise match none of its own files.
    const fs::path root = fs::canonical(run_folder, code);
    if (code) {
        problems.push_back("\"files\" ignored — the run folder does not resolve: " + system_text(code));
        return {};
    }
    std::vector<ResultFile> kept;
    for (std::size_t index = 0; index < files.size(); ++index) {
        // The cap counts entries looked at, dropped ones included, so a long list of bad entries
        // also stops here.
        if (index == kResultFilesMax) {
            problems.push_back(
                fmt::format("\"files\": only the first {} of {} entries were read", kResultFilesMax, files.size()));
            break;
        }
        auto checked = check_entry(root, files[index]);
        if (auto* reason = std::get_if<std::string>(&checked))
            problems.push_back(fmt::format("files[{}] dropped — {}", index, *reason));
        else
            kept.push_back(std::get<ResultFile>(std::move(checked)));
    }
    return kept;
}

// No result and no problems means there is no file. Problems without a result mean the file was
// unusable, and a result with problems means only its file list suffered.
ResultRead read_run_result(const fs::path& run_folder) {
    ResultRead read;
    const fs::path file = run_folder / kResultName;
    std::error_code code;
    const auto status = fs::status(file, code);
    // A missing file is normal for a run, so just the other errors are reported.
    if (code || !fs::exists(status)) {
        if (code && code != std::errc::no_such_file_or_directory)
            read.problems.push_back("cannot read it: " + system_text(code));
        return read;
    }
    const auto size = fs::file_size(file, code);
    if (code) {
        read.problems.push_back("cannot read it: " + system_text(code));
        return read;
    }
    // Checked before reading, so an oversized file is never loaded.
    if (size > kResultFileMaxBytes) {
        read.problems.push_back(
            fmt::format("{} bytes, over the {} KiB limit — put big data in a file and list it in \"files\"", size,
                        kResultFileMaxBytes / 1024));
        return read;
    }
    auto text = base::read_file(file, kResultFileMaxBytes + 1);
    if (!text) {
        read.problems.push_back("cannot read it: " + text.error().message);
        return read;
    }
    auto parsed = base::parse_json(*text);
    if (!parsed) {
        read.problems.push_back("not valid JSON: " + parsed.error().message);
        return read;
    }
    if (!parsed->is_object()) {
        read.problems.push_back("must be a JSON object: { \"data\": …, \"files\": [ … ] }");
        return read;
    }
    auto data = parsed->find("data");
    if (data == parsed->end()) {
        read.problems.push_back("has no \"data\" field");
        return read;
    }
    // The dump has no indentation, so spacing in the file does not count against the data limit.
    const std::size_t data_bytes = data->dump().size();
    if (data_bytes > kResultDataMaxBytes) {
        read.problems.push_back(
            fmt::format("\"data\" is {} bytes, over the {} KiB limit — put big data in a file and list it in \"files\"",
                        data_bytes, kResultDataMaxBytes / 1024));
        return read;
    }
    RunResult result{*data, {}};
    auto files = parsed->find("files");
    // A null "files" is treated like an absent one. Problems from here on leave the data in place.
    if (files != parsed->end() && !files->is_null()) {
        if (files->is_array())
            result.files = read_result_files(run_folder, *files, read.problems);
        else
            read.problems.push_back("\"files\" must be an array — ignored");
    }
    read.result = std::move(result);
    return read;
}

// Compares top-level keys only; the shape's values are not looked at. Shape {a, b} with data {b,
// c} gives two problems, one for missing a and one for extra c.
std::vector<std::string> check_result_shape(const nlohmann::json& shape, const nlohmann::json& data) {
    if (!data.is_object()) return {"the task's result shape is an object, but \"data\" is not one"};
    std::vector<std::string> problems;
    std::string missing;
    for (const auto& [key, value] : shape.items())
        if (!data.contains(key)) missing += (missing.empty() ? "" : ", ") + key;
    if (!missing.empty()) problems.push_back("\"data\" is missing keys the task's shape asks for: " + missing);
    std::string extra;
    for (const auto& [key, value] : data.items())
        if (!shape.contains(key)) extra += (extra.empty() ? "" : ", ") + key;
    if (!extra.empty()) problems.push_back("\"data\" has keys the task's shape does not: " + extra);
    return problems;
}

Result<RunResult> write_run_result(const fs::path& run_folder, const nlohmann::json& data,
                                   const std::vector<nlohmann::json>& files) {
    // Both limits are tested before the folder is touched, so a refusal leaves an earlier result
    // file as it was.
    const std::size_t data_bytes = data.dump().size();
    if (data_bytes > kResultDataMaxBytes)
        return fail(Error::Kind::InvalidInput,
                    fmt::format("\"data\" is {} bytes, over the {} KiB limit — put big data in a file in the run "
                                "folder and list it in \"files\"",
                                data_bytes, kResultDataMaxBytes / 1024));
    if (files.size() > kResultFilesMax)
        return fail(Error::Kind::InvalidInput,
                    fmt::format("\"files\" has {} entries, at most {}", files.size(), kResultFilesMax));
    std::vector<std::string> problems;
    std::vector<ResultFile> accepted = read_result_files(run_folder, nlohmann::json(files), problems);
    // Reading would drop the bad entries, but here the caller can still correct them, so all the
    // reasons are joined into one error and nothing is written.
    if (!problems.empty()) {
        std::string joined;
        for (const auto& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
        return fail(Error::Kind::InvalidInput, joined);
    }
    // The ordered type keeps "data" ahead of "files" in the written text; the default json type
    // would sort the keys.
    nlohmann::ordered_json document;
    document["data"] = base::to_ordered_json_value(data);
    if (!accepted.empty()) {
        auto& list = document["files"] = nlohmann::ordered_json::array();
        for (const auto& file : accepted) list.push_back(file_entry_value(file));
    }
    const std::string text = document.dump(2);
    // base's atomic write takes a fresh random temporary name per call, so two
    // writers never share one; the last rename wins.
    if (auto written = base::write_file_atomic(run_folder / kResultName, text, base::FileMode::regular()); !written)
        return fail(Error::Kind::Io, fmt::format("cannot write {}: {}", kResultName, written.error().message));
    return RunResult{data, std::move(accepted)};
}

// Returns the trimmed text before the first line that is "---" or starts with "--- ". From
// "done\n--- stderr ---\nwarn" it returns "done", which cuts off the error output that a process
// run appends. A line of "----" does not match.
std::string reply_before_separator(std::string_view text) {
    std::size_t start = 0;
    // start may equal the size when the text ends in a line feed; the last line is then empty and
    // the search for its end breaks the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t line_end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(start, line_end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line == "---" || line.starts_with("--- "))
            return std::string(base::trim_unicode_whitespace(text.substr(0, start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string(base::trim_unicode_whitespace(text));
}

std::optional<std::string> capture_reply_result(const fs::path& run_folder, std::string_view text) {
    std::error_code code;
    // A result the run wrote itself wins over its reply.
    if (fs::exists(run_folder / kResultName, code)) return std::nullopt;
    std::string_view body = base::trim_unicode_whitespace(text);
    if (body.starts_with("```")) {
        // Six is the length of both fences together; a lone "```" both starts and ends with the
        // same three characters and would make the length below wrap around.
        if (body.size() < 6 || !body.ends_with("```")) return std::nullopt;
        std::string_view inner = body.substr(3, body.size() - 6);
        // The rest of the opening fence's line, such as a language tag, is dropped. A fence
        // without a line feed holds no body.
        const std::size_t first_line_end = inner.find('\n');
        if (first_line_end == std::string_view::npos) return std::nullopt;
        body = base::trim_unicode_whitespace(inner.substr(first_line_end + 1));
        if (body.empty()) return std::nullopt;
    }
    if (!body.starts_with("{")) return std::nullopt;
    auto parsed = base::parse_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    nlohmann::json data;
    std::vector<nlohmann::json> files;
    // An object with "data" is read as a full result; otherwise the whole object is the data, so
    // {"a":1} is stored as {"data":{"a":1}}. A "files" that is not an array is ignored.
    if (auto found = parsed->find("data"); found != parsed->end()) {
        data = *found;
        if (auto listed = parsed->find("files"); listed != parsed->end() && listed->is_array())
            files.assign(listed->begin(), listed->end());
    } else {
        data = *parsed;
    }
    auto written = write_run_result(run_folder, data, files);
    // Limits and file entries are the answer's own matter; a write that fails
    // loses the result, and the run's record has to say so.
    if (!written && written.error().kind == Error::Kind::Io)
        return "the answer's result was not kept — " + written.error().message;
    return std::nullopt;
}

namespace {

// Passes a run through and, once it has ended, tries to save its reply as the result. Without a
// folder or an output tail it only forwards.
class ReplyCaptureHandle final : public RunHandle {
public:
    ReplyCaptureHandle(std::optional<fs::path> folder, std::unique_ptr<RunHandle> inner)
        : folder_(std::move(folder)), inner_(std::move(inner)) {}

    RunExit wait() override {
        // Later and concurrent callers of wait() get the stored exit, so the reply is captured
        // once and a loss note is appended once. If the inner wait throws, the flag stays unset
        // and the next call tries again.
        std::call_once(captured_, [&] {
            exit_ = inner_->wait();
            if (folder_ && exit_.output_tail) {
                if (auto lost = capture_reply_result(*folder_, reply_before_separator(*exit_.output_tail)))
                    *exit_.output_tail += "\n" + *lost;
            }
        });
        return exit_;
    }
    // Goes around the once flag, so it can reach the run while another thread is blocked in
    // wait().
    void cancel() override { inner_->cancel(); }

private:
    std::optional<fs::path> folder_;
    std::unique_ptr<RunHandle> inner_;
    std::once_flag captured_;
    RunExit exit_;
};

}  // namespace

std::unique_ptr<RunHandle> wrap_reply_capture(std::optional<fs::path> run_folder, std::unique_ptr<RunHandle> inner) {
    return std::make_unique<ReplyCaptureHandle>(std::move(run_folder), std::move(inner));
}

}  // namespace quorvane::tasks
