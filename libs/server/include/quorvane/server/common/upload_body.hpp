#pragma once
// An upload's body written to disk as it arrives.
//
// A route hands the request to the store as an UploadBody; the store checks
// the names first, then stages the body in a private temporary file beside
// where it goes and puts that file in place. The server never holds a large
// upload whole: it holds one piece off the connection at a time. A body over
// the store's cap is written no further (the rest, up to the route's body
// limit, is read and dropped, so the client hears the cap's sentence), and a
// body cut off midway, or refused by the connection, leaves no file behind.
//
//   UploadBody body(request);
//   auto staged = QV_TRY(body.stage(folder, "skin.bin", kCap, "skin.bin is over 64 MB"));
//   QV_TRY(staged.put_at(folder / "skin.bin"));
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

// A staged upload: a flushed, 0600 temporary file with its size and SHA-256.
// It is removed when the value goes, unless put_at() moved it into place.
class StagedFile {
public:
    StagedFile(std::filesystem::path path, std::uint64_t size, std::string sha256);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    std::uint64_t size() const { return size_; }
    // Where the bytes are, for a store that reads them back in place.
    const std::filesystem::path& path() const { return path_; }
    // The SHA-256 of the bytes, 64 lower-case hex digits.
    const std::string& sha256() const { return sha256_; }
    // The first bytes of the body (up to kHeadBytes), for a store that checks
    // what kind of file came without reading the file back.
    static constexpr std::size_t kHeadBytes = 32;
    std::string_view head() const { return head_; }

    // Renames the file onto `target` (in the same folder), replacing it.
    Status put_at(const std::filesystem::path& target);
    // Links `target` to the file and keeps the file staged, for a store that
    // may have to put it again; a `target` that exists counts as put.
    Status link_at(const std::filesystem::path& target) const;

private:
    friend class UploadBody;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    std::string sha256_;
    std::string head_;
};

class UploadBody {
public:
    // The body still on the request's connection.
    explicit UploadBody(net::Request& request) : request_(&request) {}
    // Bytes at hand (in-process callers).
    explicit UploadBody(std::string_view bytes) : bytes_(bytes) {}

    // Writes the body into a new temporary in `folder` (which must exist),
    // named after `name` in the form the start-up sweep knows. Fails with
    // InvalidInput `over_cap` for a body over `cap` bytes; with InvalidInput
    // when the connection refused the body (cut off, over the route's
    // limit: that answer is kept for refusal()); with Io when the disk
    // failed.
    Result<StagedFile> stage(const std::filesystem::path& folder, std::string_view name, std::uint64_t cap,
                             std::string_view over_cap);

    // The connection's own answer to a body it refused, for the route to
    // give instead of the store's error.
    std::optional<net::Response> take_refusal();

private:
    net::Request* request_ = nullptr;
    std::string_view bytes_;
    std::optional<net::Response> refusal_;
};

}  // namespace quorvane::server
