#pragma once
// The RGBA picture the filters work on, the area of a picture, and the pixel
// library's one error type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/pixels/pixel_bytes.hpp"

namespace quorvane::pixels {

// An area of a picture: left column, top row, width and height in pixels.
struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    // "Rect { x: 3, y: 4, w: 10, h: 20 }": the form error sentences quote.
    std::string debug() const;

    // The area mapped into a copy of its picture scaled by `factor` whose sides
    // are `width` × `height`: left and top floored, right and bottom ceiled,
    // clamped into that picture and never empty. Nothing when a side is 0.
    std::optional<Rect> scaled(double factor, std::uint32_t width, std::uint32_t height) const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// Why a filter or a picture is refused: the finer cases of the pixels' Error.
enum class PixelReason : std::uint16_t { NoSuchFilter = 1, UnknownControl, SizeMismatch, ZeroSide, AreaOutside };
constexpr std::uint16_t error_area(PixelReason) { return 13; }

Error no_such_filter(std::string_view id);
Error unknown_control(std::string_view title, std::string_view control, std::string_view declared);
Error size_mismatch(std::uint64_t expected, std::uint64_t actual, std::uint32_t width, std::uint32_t height);
Error zero_side();
Error area_outside(const Rect& area, std::uint32_t width, std::uint32_t height);

// Owned RGBA8 pixels, rows from the top, no padding, colour not premultiplied.
// Both sides are above 0 and the buffer holds exactly width × height × 4 bytes.
class Image {
public:
    // Takes the bytes; refuses a zero side first, then a length that does not
    // match (the expected count is computed without overflow).
    static Result<Image> from_rgba8(std::uint32_t width, std::uint32_t height, PixelBytes bytes);
    // from_rgba8's checks of the sides and the byte count alone.
    static Result<void> check_rgba8(std::uint32_t width, std::uint32_t height, std::uint64_t byte_count);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const PixelBytes& bytes() const { return bytes_; }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    // Bytes of one row (width × 4).
    std::size_t stride() const { return std::size_t{width_} * 4; }
    std::uint8_t* row(std::uint32_t y) { return bytes_.data() + std::size_t{y} * stride(); }
    const std::uint8_t* row(std::uint32_t y) const { return bytes_.data() + std::size_t{y} * stride(); }

    // A copy whose longer side fits within `edge` (box-averaged, weighted by
    // alpha), or an equal copy when the picture already fits.
    Image proxy(std::uint32_t edge) const;

    // Width and height as u32 little-endian, then the RGBA bytes.
    std::vector<std::uint8_t> into_sized_bytes() &&;

    Image clone() const { return Image(width_, height_, copy_pixels(bytes_)); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;

private:
    Image(std::uint32_t width, std::uint32_t height, PixelBytes bytes)
        : bytes_(std::move(bytes)), width_(width), height_(height) {}

    PixelBytes bytes_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace quorvane::pixels
