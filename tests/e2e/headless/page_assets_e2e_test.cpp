// The served page's files (--page) as a browser keeps them: only a name with
// a content hash may be kept for good; every other file carries a validator
// and is answered 304 while unchanged; text goes coded as Accept-Encoding
// asks, with Vary, and decodes to the file's own bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::write_file;

// Lines are added whole until the text has at least `bytes` bytes, so the result may run past that
// by part of a line: script_of(20) gives the single line "export const value0 = 0;\n", 25 bytes.
// The text is much alike from line to line, so it shrinks well when coded.
std::string script_of(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "export const value" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
    return text;
}

TEST(PageAssetsE2E, HashedNamesAreKeptForGoodOthersRevalidateAndTextGoesCoded) {
    // Locals are destroyed in reverse order, so the server goes before the folder it serves from.
    quorvane::testing::TempDir dist;
    // The 2000 spaces give the page enough bulk to be worth coding; the "/" row below expects br
    // for it.
    const std::string index = "<!doctype html><html><head><title>Studio</title></head><body>" + std::string(2000, ' ') +
                              "<script type=\"module\" src=\"/assets/main.js\"></script></body></html>";
    const std::string main_js = script_of(40000);
    const std::string chunk_js = script_of(20000);
    // 3000 equal bytes would shrink to almost nothing, so the font's uncoded answer must come from
    // its kind of file and not from a lack of gain.
    const std::string font(3000, '\x17');
    write_file(dist.path() / "index.html", index);
    write_file(dist.path() / "assets" / "main.js", main_js);
    write_file(dist.path() / "assets" / "main.css", std::string(5000, ' ') + "body{margin:0}");
    write_file(dist.path() / "assets" / "chunks" / "chunk-2XVGJVIE.js", chunk_js);
    write_file(dist.path() / "assets" / "inter-latin-wght-normal-NRMW37G5.woff2", font);
    // Two bytes of script: the same kind of file as main.js, yet its row expects neither a coding
    // nor Vary, so size alone makes the difference.
    write_file(dist.path() / "assets" / "tiny.js", "1;");

    World world;
    Server server(world, {"--page", dist.path().string()});
    // Sends without the token, so these answers also show that the page's files need none.
    const auto get = [&](const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
        return server.send({.path = path, .headers = std::move(headers), .with_token = false});
    };

    // The rows to read closely: "identity" gets no coding but still Vary, because another
    // Accept-Encoding would have got other bytes; "br;q=0, gzip" rules br out by its zero weight,
    // so gzip is chosen.
    struct Case {
        std::string path;
        std::string accept;  // Accept-Encoding sent
        std::string coding;  // Content-Encoding answered ("" for none)
        bool immutable;      // kept for good, else no-cache with a validator
        bool varies;         // Vary: Accept-Encoding
    } cases[] = {
        {"/assets/main.js", "gzip, deflate, br", "br", false, true},
        {"/assets/main.js", "gzip", "gzip", false, true},
        {"/assets/main.js", "identity", "", false, true},
        {"/assets/main.js", "br;q=0, gzip", "gzip", false, true},
        {"/assets/main.css", "gzip, br", "br", false, true},
        {"/assets/chunks/chunk-2XVGJVIE.js", "gzip, br", "br", true, true},
        {"/assets/inter-latin-wght-normal-NRMW37G5.woff2", "gzip, br", "", true, false},
        {"/assets/tiny.js", "gzip, br", "", false, false},
        {"/", "gzip, br", "br", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " with " + c.accept);
        auto first = get(c.path, {{"Accept-Encoding", c.accept}});
        ASSERT_EQ(first.status, 200);
        EXPECT_EQ(first.headers.value_or("Content-Encoding", ""), c.coding);
        EXPECT_EQ(first.headers.has_token("Vary", "Accept-Encoding"), c.varies);
        const std::string cache = std::string(first.headers.value_or("Cache-Control", ""));
        EXPECT_EQ(cache, c.immutable ? "public, max-age=31536000, immutable" : "no-cache");
        const std::string etag(first.headers.value_or("ETag", ""));
        // Fatal, because the requests below send this validator back and would prove nothing with
        // an empty one.
        ASSERT_FALSE(etag.empty());
        // The coded answer decodes to the file (index.html with the API's address set).
        if (c.path == "/assets/main.js") {
            // The same comparison holds for the br, gzip and identity rows, so the body seen here
            // is already decoded.
            EXPECT_EQ(first.body, main_js);
        }
        if (c.path == "/") {
            EXPECT_NE(first.body.find("__QUORVANE_API_BASE__"), std::string::npos);
        }

        // Repeats the same Accept-Encoding, since a validator may belong to one coding of the
        // file. The 304 has to carry the same ETag and Cache-Control as the full answer, also for
        // the immutable names.
        auto again = get(c.path, {{"Accept-Encoding", c.accept}, {"If-None-Match", etag}});
        EXPECT_EQ(again.status, 304);
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(std::string(again.headers.value_or("ETag", "")), etag);
        EXPECT_EQ(std::string(again.headers.value_or("Cache-Control", "")), cache);
        // A list of two validators, one strong and one weak, where neither matches.
        auto other = get(c.path, {{"Accept-Encoding", c.accept}, {"If-None-Match", "\"someone-else\", W/\"old\""}});
        EXPECT_EQ(other.status, 200) << "another validator gets the file";

        // Nothing is asked of "/" here about Last-Modified; for the other paths the date works as
        // a second validator when no ETag is sent.
        if (c.path != "/") {
            const std::string modified(first.headers.value_or("Last-Modified", ""));
            ASSERT_FALSE(modified.empty());
            EXPECT_EQ(get(c.path, {{"Accept-Encoding", c.accept}, {"If-Modified-Since", modified}}).status, 304);
            // The files were written during this test, so they are newer than 2001 and have to be
            // sent in full.
            EXPECT_EQ(
                get(c.path, {{"Accept-Encoding", c.accept}, {"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}})
                    .status,
                200);
        }
    }

    // A changed file is another file: its old validator no longer holds.
    const std::string before(get("/assets/main.js", {{"Accept-Encoding", "gzip"}}).headers.value_or("ETag", ""));
    // Written while the server runs, so the change must be noticed without a restart. The text
    // grows by 23 bytes, so the file differs in size even if both writes fall within one tick of
    // the file clock.
    write_file(dist.path() / "assets" / "main.js", main_js + "export const more = 1;\n");
    auto changed = get("/assets/main.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", before}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, main_js + "export const more = 1;\n");
    EXPECT_NE(std::string(changed.headers.value_or("ETag", "")), before);
}

}  // namespace
}  // namespace quorvane::server::e2e
