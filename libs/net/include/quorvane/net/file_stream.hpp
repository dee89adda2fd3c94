#pragma once
// An open file that a response streams as its body.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "quorvane/base/error.hpp"

namespace quorvane::net {

class FileStream {
public:
    // Opens a regular file for reading; fails with NotFound / Io. It never
    // waits: a FIFO or a device is refused, not opened for good. With
    // `follow_final_link` false a link at the end of the path is refused
    // (Kind::PermissionDenied), so a file swapped for a link after a check is not read.
    static Result<FileStream> open(const std::filesystem::path& path, bool follow_final_link = true);
    // Takes over a descriptor opened elsewhere (closed on failure too); only
    // a regular file is taken (Kind::Io otherwise).
    static Result<FileStream> adopt(int fd);
    // The same for a descriptor the caller has just found (fstat) to be a
    // regular file of `size` bytes; an O_NONBLOCK it was opened with stays
    // (it changes nothing for a regular file).
    static FileStream adopt_regular(int fd, std::uint64_t size) { return FileStream(fd, size); }

    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream();

    // The bytes the body sends: the whole file, or the window's count.
    std::uint64_t size() const { return count_; }
    // Where the body starts in the file (0 unless a window was set).
    std::uint64_t offset() const { return offset_; }
    // The file's size when it was opened.
    std::uint64_t file_size() const { return size_; }
    // Narrows the body to `count` bytes from `offset` (a byte range), clamped
    // to the file's size; nothing is read until the body is sent.
    void set_window(std::uint64_t offset, std::uint64_t count);
    // Whether every page of the window is in the system's file cache, so
    // sending it waits for no disk; none when the system cannot tell.
    std::optional<bool> cached() const;
    // The open descriptor, still owned by the stream (for fstat and the like).
    int descriptor() const { return fd_; }
    // Hands the descriptor over to the caller (who must close it).
    int release();

private:
    FileStream(int fd, std::uint64_t size) : fd_(fd), size_(size), count_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t count_ = 0;
};

}  // namespace quorvane::net
