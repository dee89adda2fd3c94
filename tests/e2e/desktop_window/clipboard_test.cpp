// Clipboard pictures through quorvane_desktop_call on a private X server: the
// dev program runs GTK's loop on its main thread, the clipboard jobs hand
// their work to it.
#include <gtest/gtest.h>

#include <png.h>

#include <nlohmann/json.hpp>

#include "desktop_support.hpp"
#include "quorvane/base/base64.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace qv_desktop_e2e {
namespace {

using json = nlohmann::ordered_json;
namespace base = quorvane::base;

// Encodes a w by h RGBA picture whose colour and alpha bytes are all 200, using libpng's
// simplified write API.
std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 200);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the room it needs in size. The second call writes into a
    // buffer of that length and sets size to the bytes used, hence the final resize. A row stride
    // of 0 means tightly packed rows.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

TEST(DesktopClipboard, APictureWrittenToTheClipboardReadsBackAsAJpeg) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "no Xvfb";
    quorvane::testing::TempDir dir;
    base::SpawnOptions options;
    options.stdin_mode = base::Stdio::Pipe;
    options.stderr_mode = base::Stdio::Null;
    options.env = {{"DISPLAY", x.display()},
                   {"HOME", dir.path().string()},
                   {"NO_AT_BRIDGE", "1"},
                   {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    auto child = base::ChildProcess::spawn({QV_DESKTOP_CALL_BIN}, options);
    ASSERT_TRUE(child) << child.error().message;
    base::LineReader reader(std::move(child->stdout_pipe()));
    int id = 0;
    // One request line, one answer line. Ids count from 1, so the order of the calls below fixes
    // the ids in the expected texts. No answer gives a null json, which fails the comparison
    // instead of throwing in parse.
    const auto ask = [&](json call) {
        call["id"] = ++id;
        EXPECT_TRUE(child->write_stdin(call.dump() + "\n"));
        auto line = reader.next_line(std::chrono::seconds(60));
        if (!line || !*line) return json();
        return json::parse(**line);
    };

    // The private server's clipboard starts empty, so the first read gives null. ordered_json
    // keeps the keys in the order received, which makes comparing dumps as text possible.
    EXPECT_EQ(ask({{"cmd", "read_clipboard_image"}}).dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(ask({{"cmd", "write_clipboard_image"}, {"body_b64", base::base64_encode(png_of(10, 8))}}).dump(),
              R"({"id":2,"ok":null})");
    const json read = ask({{"cmd", "read_clipboard_image"}});
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    EXPECT_EQ(read.at("ok").at("mimeType"), "image/jpeg");
    EXPECT_EQ(read.at("ok").at("width"), 10);
    EXPECT_EQ(read.at("ok").at("height"), 8);
    EXPECT_EQ(read.at("ok").at("originalWidth"), 10);
    const auto jpeg = base::base64_decode(read.at("ok").at("dataBase64").get<std::string>());
    ASSERT_TRUE(jpeg);
    // A JPEG opens with the marker FF D8, and the next marker starts with FF.
    EXPECT_EQ((std::vector<std::uint8_t>(jpeg->begin(), jpeg->begin() + 3)),
              (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}));

    // End of input is the program's cue to finish.
    child->close_stdin();
    EXPECT_TRUE(child->wait_for(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace qv_desktop_e2e
