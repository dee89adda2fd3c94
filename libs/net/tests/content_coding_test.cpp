// Compressed answers: which coding a client is given, and that the coded
// bodies read back as what was sent.
#include "quorvane/net/content_coding.hpp"

#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/testing/gunzip.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvane::net {
namespace {

using quorvane::testing::gunzip;

// A null `accept_encoding` leaves the header out altogether, while "" sets an empty one, so the
// table below can test both.
Request asking(const char* accept_encoding) {
    Request request;
    if (accept_encoding) request.headers.set("Accept-Encoding", accept_encoding);
    return request;
}

std::string unbrotli(const std::string& coded) {
    // The one-shot decoder cannot grow its output, so the buffer is 64 MiB, far above the 5 MiB
    // bodies used here. `size` goes in as the capacity and comes back as the decoded length.
    std::string out(64 << 20, '\0');
    std::size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(coded.size(), reinterpret_cast<const std::uint8_t*>(coded.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

// JSON-like text of about `bytes`, varied enough that pieces differ.
std::string json_text(std::size_t bytes) {
    // The loop adds whole records until the size reaches `bytes`, so the result is never shorter
    // than asked. The comma after the last record is then overwritten by the closing bracket,
    // which needs `bytes` above 1 so that there is a record.
    std::string text = "[";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        // Multiplying by 7919 modulo 100003 makes neighbouring ids jump: record 1 gets 7919, and
        // record 13 gets 102947 - 100003 = 2944.
        text += "{\"id\":\"file:" + std::to_string(i * 7919 % 100003) + "\",\"path\":\"src/module" +
                std::to_string(i % 97) + "/file" + std::to_string(i) + ".c\"},";
    }
    text.back() = ']';
    return text;
}

TEST(ContentCoding, TheClientsAcceptEncodingChoosesTheCoding) {
    struct Case {
        const char* header;
        ContentCoding expected;
    };
    // With equal weights gzip wins over br, whatever else is listed. A weight of zero rules a
    // coding out, and a coding named outright keeps its own weight beside `*;q=0`.
    const Case cases[] = {
        {nullptr, ContentCoding::identity},
        {"", ContentCoding::identity},
        {"gzip, deflate, br", ContentCoding::gzip},
        {"br", ContentCoding::br},
        {"GZip", ContentCoding::gzip},
        {"gzip;q=0, br;q=0.5", ContentCoding::br},
        {"gzip; q=0.0, br;q=0", ContentCoding::identity},
        {"*", ContentCoding::gzip},
        {"*;q=0", ContentCoding::identity},
        {"br, *;q=0", ContentCoding::br},
        {"deflate, identity", ContentCoding::identity},
        {"x-gzip", ContentCoding::gzip},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accepted_coding(asking(c.header)), c.expected) << (c.header ? c.header : "(no header)");
    }
}

TEST(ContentCoding, CodedBodiesReadBackWholeAcrossPieces) {
    // Sizes below one piece, just over one, and many pieces with a short last one.
    for (const std::size_t size : {std::size_t{40} << 10, std::size_t{600} << 10, std::size_t{5} << 20}) {
        const std::string body = json_text(size);
        EXPECT_EQ(gunzip(encode_body(body, ContentCoding::gzip)), body) << size;
        EXPECT_EQ(unbrotli(encode_body(body, ContentCoding::br)), body) << size;
    }
}

TEST(ContentCoding, OnlyLargeJsonAnswersAreCoded) {
    const Request request = asking("gzip");
    Response large = Response::json_text(json_text(kCompressMinBytes + 1));
    // `compress_reply` replaces the body in place, so the plain text has to be copied first.
    const std::string original = large.body;
    compress_reply(request, large);
    EXPECT_EQ(large.headers.get("content-encoding").value_or(""), "gzip");
    EXPECT_EQ(large.headers.get("vary").value_or(""), "accept-encoding");
    EXPECT_EQ(gunzip(large.body), original);

    Response small = Response::json_text("{\"ok\":true}");
    compress_reply(request, small);
    EXPECT_FALSE(small.headers.contains("content-encoding"));

    // Twice the minimum size, so only the content type can be what keeps this answer uncoded.
    Response text = Response::text(200, std::string(kCompressMinBytes * 2, 'a'));
    compress_reply(request, text);
    EXPECT_FALSE(text.headers.contains("content-encoding"));

    Response identity = Response::json_text(original);
    compress_reply(asking("identity"), identity);
    EXPECT_EQ(identity.body, original);
}

}  // namespace
}  // namespace quorvane::net
