/*
 * Inflates one gzip member in 64 KiB steps and reports damage as failed expectations of the
 * calling test.
 */
#include "quorvane/testing/gunzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace quorvane::testing {

std::string gunzip(const std::string& coded) {
    z_stream stream{};
    // Adding 16 makes zlib accept only the gzip format.
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    char buffer[1 << 16];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    // Input cut short ends the loop with Z_BUF_ERROR, since inflate can make no more progress.
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
    inflateEnd(&stream);
    return out;
}

}  // namespace quorvane::testing
