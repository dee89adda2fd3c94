#pragma once
// An open file that a response streams as its body.
#include <cstdint>
#include <filesystem>

#include "quorvane/base/error.hpp"

namespace quorvane::net {

class FileStream {
public:
    // Opens a regular file for reading; fails with NotFound / Io.
    static Result<FileStream> open(const std::filesystem::path& path);

    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream();

    std::uint64_t size() const { return size_; }
    // Hands the descriptor over to the caller (who must close it).
    int release();

private:
    FileStream(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace quorvane::net
