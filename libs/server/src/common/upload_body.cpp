/*
 * Writes an upload to a hidden temporary file in the given folder, counting and hashing it and
 * keeping its first bytes on the way. The bytes come from a streamed request or from memory,
 * through the same sink. The result is a StagedFile that owns the temporary: the caller renames or
 * links it into place, and the destructor removes whatever temporary name is left.
 */
#include "quorvane/server/common/upload_body.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "quorvane/base/hash.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/temp_names.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

StagedFile::StagedFile(fs::path path, std::uint64_t size, std::string sha256)
    : path_(std::move(path)), size_(size), sha256_(std::move(sha256)) {}

// The other path is emptied explicitly, since its destructor would otherwise be free to unlink the
// file this value now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      size_(other.size_),
      sha256_(std::move(other.sha256_)),
      head_(std::move(other.head_)) {}

StagedFile::~StagedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

Status StagedFile::put_at(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return fail(Error::Kind::Io, "cannot put the upload in place: " + errno_text(errno));
    // Only a successful rename gives up the path; after a failure the destructor still removes the
    // temporary.
    path_.clear();
    return ok();
}

Status StagedFile::link_at(const fs::path& target) const {
    // An existing target is left as it is and counts as success. The temporary name stays with
    // this value, and unlinking it later does not harm the new link.
    if (::link(path_.c_str(), target.c_str()) != 0 && errno != EEXIST)
        return fail(Error::Kind::Io, "cannot put the upload in place: " + errno_text(errno));
    return ok();
}

Result<StagedFile> UploadBody::stage(const fs::path& folder, std::string_view name, std::uint64_t cap,
                                     std::string_view over_cap) {
    const fs::path temp = folder / importing_temp_name(name);
    // The exclusive create fails if the name is taken, and the mode leaves the file to its owner
    // alone.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error::Kind::Io, "cannot make the upload's file: " + errno_text(errno));
    // From here the temporary goes with this value, whatever happens.
    StagedFile staged(temp, 0, {});

    base::Sha256 hash;
    std::uint64_t size = 0;
    int write_error = 0;
    // Past the cap nothing more is written; the rest is read and dropped, so
    // the client, still sending, hears the cap's sentence.
    const auto sink = [&](std::string_view piece) {
        // The size grows even for dropped pieces: with a cap of 10, two pieces of 6 bytes give 12,
        // and only the first is written.
        size += piece.size();
        if (size > cap || write_error != 0) return true;
        hash.update(piece);
        if (staged.head_.size() < StagedFile::kHeadBytes)
            staged.head_.append(piece.substr(0, StagedFile::kHeadBytes - staged.head_.size()));
        while (!piece.empty()) {
            const ssize_t wrote = ::write(fd, piece.data(), piece.size());
            // A write cut short by a signal is tried again; a partial write goes on with the rest.
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                write_error = wrote == 0 ? ENOSPC : errno;
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    };
    Result<void, net::Response> streamed;
    if (request_) {
        streamed = net::stream_body(*request_, sink);
    } else if (!bytes_.empty()) {
        sink(bytes_);
    }
    // Data is forced to disk only for an upload that arrived whole and within the cap.
    if (write_error == 0 && streamed && size <= cap && ::fsync(fd) != 0) write_error = errno;
    // The file is closed in every case, but the error of closing must not replace an earlier one.
    if (::close(fd) != 0 && write_error == 0 && streamed && size <= cap) write_error = errno;

    if (!streamed) {
        // The response is kept aside, as the returned error can't carry it; take_refusal() hands
        // it out once.
        refusal_ = std::move(streamed).error();
        return fail(Error::Kind::InvalidInput, "the upload did not arrive whole");
    }
    if (write_error != 0) return fail(Error::Kind::Io, "cannot write the upload's file: " + errno_text(write_error));
    if (size > cap) return fail(Error::Kind::InvalidInput, std::string(over_cap));
    staged.size_ = size;
    staged.sha256_ = hash.finish_hex();
    return staged;
}

std::optional<net::Response> UploadBody::take_refusal() { return std::exchange(refusal_, std::nullopt); }

}  // namespace quorvane::server
