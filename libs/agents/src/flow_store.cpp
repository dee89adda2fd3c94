/*
 * Keeps each flow as one JSON file named after its id in a single folder, and describes it by a
 * summary row. Saving demands the strict id form, while reading and deleting accept any plain file
 * name, so a file put there under another name can still be opened or removed. Saves go through a
 * temporary file that is renamed over the target. A JSON object that is not a valid flow is still
 * stored and listed, with the fault noted in its summary.
 */
#include "quorvane/agents/flow_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "quorvane/agents/flow_document.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::agents {

namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxFlowFileBytes = 64 * 1024 * 1024;

Status check_plain_name(std::string_view id) {
    if (is_plain_flow_name(id)) return {};
    return fail(Error::Kind::InvalidInput, "invalid flow id " + base::debug_quoted(id) + ": not a plain file name");
}

Error io_error(const std::string& what, const stdfs::path& path, int err) {
    return Error{Error::Kind::Io, what + " " + path.string() + ": " + std::strerror(err)};
}

// A name no other save shares, also within this process: two saves of one
// id never write the same temporary file. Begins with '.' and ends ".tmp",
// so the listing passes over it.
stdfs::path temp_path(const stdfs::path& folder, std::string_view id) {
    static std::atomic<std::uint64_t> counter{0};
    return folder / ("." + std::string(id) + ".json." + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)) + ".tmp");
}

// The target is touched only by the final rename, after all bytes are written and synced, so a
// reader sees the old document or the new one, not a part. The temporary file sits in the same
// folder because rename cannot cross file systems.
Status write_through_temp(const stdfs::path& folder, std::string_view id, const std::string& bytes) {
    const stdfs::path temp = temp_path(folder, id);
    // A flow holds the user's prompts: the user's alone, whatever the umask
    // and the folder's own mode.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(io_error("cannot create", temp, errno));
    std::size_t written = 0;
    // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next call starts at
    // offset 4096 with 5904 left.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved at once, because close and unlink may change errno before the message is
            // built.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(io_error("cannot write", temp, err));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(io_error("cannot write", temp, err));
    }
    const stdfs::path target = folder / (std::string(id) + ".json");
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return std::unexpected(io_error("cannot move the saved flow to", target, errno));
    }
    return {};
}

// Zero stands for an unreadable time or one before 1970, which puts the row last in the listing.
std::uint64_t modified_millis(const stdfs::path& path) {
    std::error_code ec;
    const auto time = stdfs::last_write_time(path, ec);
    if (ec) return 0;
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// An id that passes here also passes is_plain_flow_name, so whatever save writes, read and remove
// can reach. demo-2 passes; Demo, a.b and an empty id do not.
bool is_flow_id(std::string_view id) {
    if (id.empty() || id.size() > 64 || id == "ws" || id == "run") return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

Status require_flow_id(std::string_view id) {
    if (is_flow_id(id)) return {};
    return fail(Error::Kind::InvalidInput, "invalid flow id " + base::debug_quoted(id) +
                                               ": use 1 to 64 of a-z, 0-9, _ and - (not \"ws\" or \"run\")");
}

bool is_plain_flow_name(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    // The length 4 is given because the set ends in a NUL, which would otherwise be taken as the
    // end of the literal. A NUL in an id must be refused since c_str would cut the path there and
    // address another file.
    return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

nlohmann::json to_json(const FlowSummary& summary) {
    nlohmann::json out{
        {"id", summary.id},           {"name", summary.name},         {"description", summary.description},
        {"version", summary.version}, {"updatedAt", summary.updated}, {"valid", summary.valid}};
    if (summary.error) out["error"] = *summary.error;
    return out;
}

std::uint64_t now_unix_millis() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Gives a row for any JSON value, even one that is no object, and keeps a parse error in the
// summary. Missing or non-string members fall back: for id demo, an empty name and the number 2 as
// version give name demo and version 1.0.
FlowSummary summarize_flow(std::string id, const nlohmann::json& value, std::uint64_t updated) {
    FlowSummary summary;
    summary.id = std::move(id);
    auto text_member = [&](const char* key) -> std::string {
        if (!value.is_object()) return {};
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    summary.name = text_member("name");
    if (summary.name.empty()) summary.name = summary.id;
    summary.description = text_member("description");
    summary.version = text_member("version");
    if (summary.version.empty()) summary.version = "1.0";
    if (auto flow = parse_flow_definition(value); !flow) summary.error = flow.error().message;
    summary.updated = updated;
    summary.valid = !summary.error.has_value();
    return summary;
}

// An empty optional means no file was found; an error means one that cannot be read or parsed. The
// JSON is returned without checking that it forms a valid flow.
Result<std::optional<nlohmann::json>> FlowStore::read(std::string_view id) const {
    QV_TRY(check_plain_name(id));
    const stdfs::path path = folder_ / (std::string(id) + ".json");
    std::error_code ec;
    if (!stdfs::exists(path, ec)) return std::optional<nlohmann::json>();
    auto text = QV_TRY(base::read_file(path, kMaxFlowFileBytes));
    auto value = base::parse_json(text);
    if (!value) return fail(Error::Kind::InvalidInput, value.error().message);
    return std::optional<nlohmann::json>(std::move(*value));
}

Result<FlowSummary> FlowStore::save(std::string_view id, nlohmann::json document) const {
    QV_TRY(require_flow_id(id));
    if (!document.is_object()) return fail(Error::Kind::InvalidInput, "flow document must be a JSON object");
    // The id inside the document is overwritten, so it agrees with the file name even when a
    // document is saved as a copy under a new id.
    document["id"] = std::string(id);
    std::error_code ec;
    if (!stdfs::is_directory(folder_, ec)) QV_TRY(base::ensure_private_dir(folder_));
    QV_TRY(write_through_temp(folder_, id, document.dump(2) + "\n"));
    return summarize_flow(std::string(id), document, now_unix_millis());
}

Result<std::vector<FlowSummary>> FlowStore::list() const {
    std::vector<FlowSummary> rows;
    std::error_code ec;
    stdfs::directory_iterator it(folder_, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return rows;
        return fail(Error::Kind::Io, "cannot list " + folder_.string() + ": " + ec.message());
    }
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const stdfs::path& path = it->path();
        if (path.extension() != ".json") continue;
        const std::string stem = path.stem().string();
        // The stem goes into JSON rows, and nlohmann's dump throws on text that is not UTF-8.
        if (!base::is_valid_utf8(stem)) continue;
        const std::uint64_t updated = modified_millis(path);
        auto text = base::read_file(path, kMaxFlowFileBytes);
        // A read error is carried into value, so the one check below covers both unreadable files
        // and bad JSON, and one broken file does not end the listing.
        auto value = text ? base::parse_json(*text) : Result<nlohmann::json>(std::unexpected(text.error()));
        if (!value) {
            rows.push_back(FlowSummary{stem, stem, "", "", "unreadable flow document", updated, false});
            continue;
        }
        rows.push_back(summarize_flow(stem, *value, updated));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FlowSummary& a, const FlowSummary& b) { return a.updated > b.updated; });
    return rows;
}

Result<bool> FlowStore::remove(std::string_view id) const {
    QV_TRY(check_plain_name(id));
    const stdfs::path path = folder_ / (std::string(id) + ".json");
    // Deleting without looking first leaves no gap in which another process could remove the file;
    // one already gone is reported as false, not as an error.
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(io_error("cannot delete", path, errno));
}

}  // namespace quorvane::agents
