#include "quorvane/server/common/user_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/paths.hpp"

namespace quorvane::server {

namespace {

Error io_error(std::string_view what, const std::filesystem::path& path, const std::error_code& ec) {
    return Error(Error::Kind::Io, std::string(what) + " " + path.string() + ": " + ec.message());
}

bool exists_or_unknown(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Creates `path` with `content` only when no file (or link) of that name
// exists: the exclusive create never follows a link and never truncates.
Status create_new_file(const std::filesystem::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return ok();
        return std::unexpected(io_error("cannot create", path, std::error_code(errno, std::generic_category())));
    }
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto ec = std::error_code(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(io_error("cannot write", path, ec));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return std::unexpected(io_error("cannot write", path, std::error_code(errno, std::generic_category())));
    return ok();
}

}  // namespace

std::filesystem::path home_data_dir() { return quorvane::home_data_dir(); }

Result<std::filesystem::path> logs_dir() {
    auto dir = home_data_dir() / "logs";
    if (auto made = base::ensure_private_dir(dir); !made) return std::unexpected(made.error());
    return dir;
}

std::filesystem::path image_keys_path() { return home_data_dir() / "USER" / "image-keys.json"; }

Status ensure_user_folders() {
    const auto user = home_data_dir() / "USER";
    // New folders under the Quorvane home are the user's alone.
    if (auto made = base::ensure_private_dir(user / "commands"); !made) return std::unexpected(made.error());

    QV_TRY(create_new_file(user / "settings.json", "{}\n"));
    QV_TRY(create_new_file(user / "instructions.md", ""));
    if (!exists_or_unknown(user / "custom-models.json")) {
        // Custom models carry their endpoints' keys: private from the start.
        QV_TRY(base::write_file_atomic(user / "custom-models.json", "[]\n", base::FileMode::secret()));
    }
    QV_TRY(create_new_file(user / "assets.json", "[]\n"));
    return ok();
}

namespace {

enum class Reach { Itself, WithContents };

// Opened without following a link, so a link planted where a store was is
// left alone (and so is what it leads to).
void clear_group_other_bits(const std::filesystem::path& path, Reach reach = Reach::WithContents) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
    if (!folder || reach == Reach::Itself) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_symlink(entry_ec) && !entry_ec) clear_group_other_bits(it->path());
    }
}

}  // namespace

void tighten_private_stores() {
    const auto home = home_data_dir();
    // The folders that lead to the stores, themselves only: what else they
    // hold (plugins, the companion's home) keeps its modes.
    for (const auto& folder : {home, home / "WORKSPACE", home / "USER"}) clear_group_other_bits(folder, Reach::Itself);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(home / "WORKSPACE", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
            clear_group_other_bits(it->path(), Reach::Itself);
            clear_group_other_bits(it->path() / "index");
        }
    }
    for (const char* name : {"global_state.db", "global_state.db-wal", "global_state.db-shm"})
        clear_group_other_bits(home / "USER" / name);
    for (const char* name : {"logs", "projects.json", "3d-editor"}) clear_group_other_bits(home / name);
}

}  // namespace quorvane::server
