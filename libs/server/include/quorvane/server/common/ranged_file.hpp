#pragma once
// A file answered as a player or a picture view fetches it: whole, or the one
// byte range its `Range` header asks for, streamed by the I/O threads, so
// nothing of the file sits in the server's memory however many views it has.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/net/file_stream.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

struct ByteRange {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;  // Partial: both inclusive, first <= last < size
    std::uint64_t last = 0;

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One `Range` header against a file of `size` bytes. Lists of ranges, other
// units and malformed texts serve the whole file; a single range that
// cannot be served is Unsatisfiable.
ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// 200 with the whole file, 206 with the range asked (Content-Range), or 416
// (Content-Range "bytes */size") for one past the file's end; each says
// Accept-Ranges: bytes. A Range header of other than printable ASCII is
// read as none.
net::Response ranged_file_reply(const net::Request& request, net::FileStream file, const std::string& content_type);

}  // namespace quorvane::server
