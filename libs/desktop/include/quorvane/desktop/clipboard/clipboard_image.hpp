#pragma once
// Pictures between the page and the desktop: read from and put on the system
// clipboard, and picture files made small. Every picture that goes back to
// the page is shrunk to at most 1568 pixels a side and 1,150,000 pixels in
// all and sent as a JPEG (quality 85) in Base64.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/desktop/commands/command_bodies.hpp"

namespace quorvane::desktop::clipboard_image {

constexpr std::uint32_t MAX_IMAGE_SIDE = 1568;
constexpr std::uint64_t MAX_IMAGE_PIXELS = 1'150'000;
constexpr int JPEG_QUALITY = 85;
// A picture that needs more than this to decode is refused before any pixel
// buffer is made.
constexpr std::uint64_t MAX_DECODED_BYTES = std::uint64_t{512} << 20;

// 8-bit RGBA, row by row, top row first.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct ShrunkImage {
    std::string data_base64;  // a JPEG file
    std::uint32_t width = 0, height = 0;
    std::uint32_t original_width = 0, original_height = 0;
    nlohmann::ordered_json to_json() const;
};

// Decodes a PNG, JPEG or BMP file by its content.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> file);
// The size a picture of w × h is shrunk to.
std::pair<std::uint32_t, std::uint32_t> shrunk_size(std::uint32_t width, std::uint32_t height);
// Resamples with the triangle filter (separable, widened when reducing).
RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

Result<ShrunkImage> shrink_to_jpeg(const RgbaImage& image);
Result<ShrunkImage> shrink_image_file(std::span<const std::uint8_t> file);
// None when the clipboard holds no readable picture (or there is no display).
Result<std::optional<ShrunkImage>> load_clipboard_image();
Result<void> put_image_on_clipboard(std::span<const std::uint8_t> file);

// Queues clipboard writes.
extern std::mutex CLIPBOARD;

// Runs `body` while the GTK main loop runs on this thread, when a display is
// there (the clipboard lives on that loop); else just runs `body`.
void run_with_clipboard_loop(const std::function<void()>& body);

void plug_clipboard_commands(CommandBodies& bodies);

}  // namespace quorvane::desktop::clipboard_image
