/*
 * Writes a byte buffer to a newly created file and reports the outcome as an errno value,
 * unlinking the path when a write or the close fails.
 */
#include "new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::desktop {

int write_new_file(const std::string& path, const Bytes& bytes, mode_t mode, int extra_flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | extra_flags, mode);
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal before any byte was written; the same range is tried again.
            if (errno == EINTR) continue;
            // Saved first, since close and unlink may overwrite errno.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    // close reports a delayed write failure.
    if (::close(fd) == 0) return 0;
    const int error = errno;
    ::unlink(path.c_str());
    return error;
}

}  // namespace quorvane::desktop
