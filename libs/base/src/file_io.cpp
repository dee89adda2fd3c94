#include "quorvane/base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "file_io_faults.hpp"
#include "posix_error.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::base {
namespace stdfs = std::filesystem;
using detail::errno_error;

namespace detail {
namespace {
std::mutex fault_mutex;
AtomicWriteFault fault_hook;
}  // namespace

void set_atomic_write_fault(AtomicWriteFault hook) {
    std::lock_guard lock(fault_mutex);
    fault_hook = std::move(hook);
}

static int injected_fault(std::string_view step) {
    std::lock_guard lock(fault_mutex);
    return fault_hook ? fault_hook(step) : 0;
}
}  // namespace detail

namespace {

class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result (close can report a delayed write error).
    int close_now() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Runs `step`; an injected fault wins and sets errno.
template <typename F>
bool checked_step(std::string_view name, F&& step) {
    if (int err = detail::injected_fault(name)) {
        errno = err;
        return false;
    }
    return step();
}

Status sync_dir(const stdfs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno, "open folder", dir));
    FdCloser closer(fd);
    // Some file systems refuse fsync on folders (EINVAL); the rename still happened.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return std::unexpected(errno_error(errno, "sync folder", dir));
    return ok();
}

}  // namespace

Result<std::string> read_file(const stdfs::path& path, std::optional<std::uint64_t> max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno, "open", path));
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(errno, "inspect", path));
    if (S_ISDIR(st.st_mode)) return fail(Error::Kind::InvalidInput, "could not read " + path.string() + ": it is a folder");
    auto too_large = [&] {
        return fail(Error::Kind::InvalidInput,
                    "the file " + path.string() + " is larger than the limit of " + std::to_string(*max_bytes) + " bytes");
    };
    if (max_bytes && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > *max_bytes) return too_large();

    std::string out;
    if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno, "read", path));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (max_bytes && out.size() > *max_bytes) return too_large();  // grew while reading, or not a regular file
    }
    return out;
}

namespace {
constexpr std::size_t kTempRandomBytes = 6;
}  // namespace

bool is_atomic_write_temp_name(std::string_view file_name) {
    constexpr std::string_view kMark = ".tmp.";
    constexpr std::size_t kDigits = kTempRandomBytes * 2;
    if (file_name.size() <= kMark.size() + kDigits) return false;
    const std::string_view digits = file_name.substr(file_name.size() - kDigits);
    if (file_name.substr(file_name.size() - kDigits - kMark.size(), kMark.size()) != kMark) return false;
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Status write_file_atomic(const stdfs::path& path, std::string_view bytes, FileMode mode) {
    stdfs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::uint32_t bits = mode.bits & 07777;
    if (mode.keep_existing) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) bits = st.st_mode & 07777;
    }

    stdfs::path temp = dir / (path.filename().string() + ".tmp." + random_hex(kTempRandomBytes));
    int fd = -1;
    if (!checked_step("create", [&] {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            return fd >= 0;
        }))
        return std::unexpected(errno_error(errno, "create a temporary file for", path));
    FdCloser closer(fd);

    auto abandon = [&](std::string_view action) -> Status {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_error(err, action, path));
    };
    if (!checked_step("write", [&] { return write_all(fd, bytes); })) return abandon("write");
    if (!checked_step("sync", [&] { return ::fchmod(fd, bits) == 0 && ::fsync(fd) == 0; })) return abandon("sync");
    if (closer.close_now() != 0) return abandon("write");
    if (!checked_step("rename", [&] { return ::rename(temp.c_str(), path.c_str()) == 0; })) return abandon("replace");
    return sync_dir(dir);
}

Status ensure_private_dir(const stdfs::path& dir) {
    // Folders created here are private too (mkdir 0700, then the umask only removes bits).
    std::vector<stdfs::path> missing;
    for (stdfs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_error(errno, "create folder", *it));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_error(errno, "create folder", dir));
    if (!S_ISDIR(st.st_mode))
        return fail(Error::Kind::AlreadyExists, "could not create folder " + dir.string() + ": a file of that name exists");
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(errno_error(errno, "restrict access to folder", dir));
    return ok();
}

Status set_aside_damaged(const stdfs::path& path, std::string_view reason, std::string_view log_target) {
    stdfs::path damaged = path;
    damaged += ".damaged";
    if (::rename(path.c_str(), damaged.c_str()) != 0) {
        Error err = errno_error(errno, "set aside the damaged file", path);
        logger(log_target)->warn("{} is damaged ({}) and could not be set aside: {}; using defaults",
                                 escape_control_chars(path.string()), escape_control_chars(reason),
                                 escape_control_chars(err.message));
        return std::unexpected(std::move(err));
    }
    logger(log_target)->warn("{} is damaged ({}); moved it to {} and using defaults", escape_control_chars(path.string()),
                             escape_control_chars(reason), escape_control_chars(damaged.string()));
    return ok();
}

namespace {

// The labelled reader: the sentences name the file by its label, and a file
// that cannot be set aside is an error rather than silently an empty list.
SettingsRead read_labelled_settings(const stdfs::path& path, const SettingsReadOptions& options) {
    const std::string& label = *options.label;
    auto log = logger(options.log_target);
    SettingsRead out;
    Result<std::string> text = read_file(path, options.max_bytes);
    std::string reading_error;
    if (!text) {
        if (text.error().kind == Error::Kind::NotFound) return out;
        if (text.error().kind != Error::Kind::InvalidInput) {
            out.outcome = SettingsOutcome::Unreadable;
            out.problem = text.error().message;
            log->warn("{} could not be opened: {}", label, escape_control_chars(out.problem));
            return out;
        }
        reading_error = text.error().message;
    } else {
        if (trim_unicode_whitespace(*text).empty()) return out;
        Result<nlohmann::json> json = parse_json(*text);
        if (json) {
            out.outcome = SettingsOutcome::Loaded;
            out.json = std::move(*json);
            return out;
        }
        reading_error = json.error().message;
    }
    stdfs::path damaged = path;
    damaged += ".damaged";
    if (::rename(path.c_str(), damaged.c_str()) != 0) {
        const std::string rename_error = std::strerror(errno);
        log->error("{} could not be read ({}) and could not be set aside ({}); it is left as it is", label,
                   escape_control_chars(reading_error), rename_error);
        out.outcome = SettingsOutcome::Unreadable;
        out.problem = label + " could not be read: " + reading_error;
        return out;
    }
    log->error("{} could not be read ({}); the file was kept with .damaged added to its name and the app starts "
               "from its defaults",
               label, escape_control_chars(reading_error));
    out.outcome = SettingsOutcome::Damaged;
    out.problem = reading_error;
    return out;
}

}  // namespace

Result<std::optional<nlohmann::json>> read_json_guarded(const stdfs::path& path, std::string label,
                                                        std::string log_target) {
    SettingsReadOptions options;
    options.label = std::move(label);
    options.log_target = std::move(log_target);
    SettingsRead read = read_settings_json(path, options);
    switch (read.outcome) {
        case SettingsOutcome::Loaded: return std::optional<nlohmann::json>(std::move(read.json));
        case SettingsOutcome::Missing:
        case SettingsOutcome::Damaged: return std::optional<nlohmann::json>();
        case SettingsOutcome::Unreadable: break;
    }
    return fail(Error::Kind::Io, read.problem);
}

SettingsRead read_settings_json(const stdfs::path& path, const SettingsReadOptions& options) {
    if (options.label) return read_labelled_settings(path, options);
    SettingsRead out;
    Result<std::string> text = read_file(path, options.max_bytes);
    if (!text) {
        switch (text.error().kind) {
            case Error::Kind::NotFound: out.outcome = SettingsOutcome::Missing; return out;
            case Error::Kind::InvalidInput:  // over the size cap
                out.outcome = SettingsOutcome::Damaged;
                out.problem = text.error().message;
                (void)set_aside_damaged(path, out.problem, options.log_target);
                return out;
            default:
                out.outcome = SettingsOutcome::Unreadable;
                out.problem = text.error().message;
                logger(options.log_target)->warn("{}; using defaults", escape_control_chars(out.problem));
                return out;
        }
    }
    Result<nlohmann::json> json = parse_json(*text);
    if (!json) {
        out.outcome = SettingsOutcome::Damaged;
        out.problem = json.error().message;
        (void)set_aside_damaged(path, out.problem, options.log_target);
        return out;
    }
    out.outcome = SettingsOutcome::Loaded;
    out.json = std::move(*json);
    return out;
}

}  // namespace quorvane::base
