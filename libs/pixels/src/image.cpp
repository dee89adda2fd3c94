/*
 * Validates RGBA8 buffers, shrinks images, serialises them behind a size header and maps
 * rectangles from one scale to another. A byte buffer becomes an image in `from_rgba8` only after
 * `check_rgba8` has accepted its sides and length. `proxy` sizes its result with `saturate_u32`,
 * cuts the source into boxes with `box_spans`, then averages the boxes in parallel, one output row
 * per call. The error builders pair a readable message with a `PixelReason`, so callers can tell
 * the cases apart without parsing text.
 */
#include "quorvane/pixels/image.hpp"

#include "quorvane/base/allocator.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "parallel.hpp"

namespace quorvane::pixels {

namespace {

// An f64 as u32 the way a saturating cast takes it: NaN and below 0 give 0,
// above the range gives its top.
std::uint32_t saturate_u32(double v) {
    // The negated test also catches NaN, for which every comparison is false; casting NaN or an
    // out-of-range double to an integer is undefined behaviour.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// The box of source positions that output position `i` of `out` averages.
struct Span {
    std::uint32_t begin;
    std::uint32_t end;
};

// Cuts `in` positions into `out` boxes at floor(i * in / out): 5 into 2 gives [0, 2) and [2, 5).
// When `out` does not exceed `in`, the boxes meet without gaps or overlap. The products are taken
// in 64 bits because two u32 factors can pass 32.
std::vector<Span> box_spans(std::uint32_t in, std::uint32_t out) {
    std::vector<Span> spans(out);
    for (std::uint32_t i = 0; i < out; ++i) {
        const auto begin = static_cast<std::uint32_t>(std::uint64_t{i} * in / out);
        const auto next = static_cast<std::uint32_t>((std::uint64_t{i} + 1) * in / out);
        // Keeps a box at least one position wide, even when both edges round to the same value, so
        // an average never divides by zero.
        spans[i] = {begin, std::min(in, std::max(begin + 1, next))};
    }
    return spans;
}

}  // namespace

std::string Rect::debug() const { return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", x, y, w, h); }

std::optional<Rect> Rect::scaled(double factor, std::uint32_t width, std::uint32_t height) const {
    if (width == 0 || height == 0) return std::nullopt;
    const double fx = static_cast<double>(x), fy = static_cast<double>(y);
    const double left_f = std::floor(fx * factor);
    const double top_f = std::floor(fy * factor);
    // Adding as doubles keeps x + w from wrapping at 32 bits.
    const double right_f = std::ceil((fx + static_cast<double>(w)) * factor);
    const double bottom_f = std::ceil((fy + static_cast<double>(h)) * factor);
    // Stopping at width - 1 leaves room for one column, so an area past the right edge becomes the
    // last column.
    const std::uint32_t left = std::min(saturate_u32(left_f), width - 1);
    const std::uint32_t top = std::min(saturate_u32(top_f), height - 1);
    const std::uint32_t right = std::min(saturate_u32(right_f), width);
    const std::uint32_t bottom = std::min(saturate_u32(bottom_f), height);
    // An empty or vanishing area still comes out one pixel wide and high.
    return Rect{left, top, std::max(right, left + 1) - left, std::max(bottom, top + 1) - top};
}

Error no_such_filter(std::string_view id) {
    return Error(Error::Kind::NotFound, fmt::format("there is no filter called '{}'", id))
        .about(std::string(id))
        .because(PixelReason::NoSuchFilter);
}

Error unknown_control(std::string_view title, std::string_view control, std::string_view declared) {
    return Error(Error::Kind::InvalidInput,
                 fmt::format("'{}' is not a control of {}, which takes {}", control, title, declared))
        .about(std::string(control))
        .because(PixelReason::UnknownControl);
}

// `expected` may be a saturated count, so it serves the message rather than arithmetic.
Error size_mismatch(std::uint64_t expected, std::uint64_t actual, std::uint32_t width, std::uint32_t height) {
    return Error(Error::Kind::InvalidInput,
                 fmt::format("{}\u00d7{} RGBA is {} bytes, not {}", width, height, expected, actual))
        .because(PixelReason::SizeMismatch);
}

Error zero_side() {
    return Error(Error::Kind::InvalidInput, "an image needs a width and a height above 0")
        .because(PixelReason::ZeroSide);
}

Error area_outside(const Rect& area, std::uint32_t width, std::uint32_t height) {
    return Error(Error::Kind::InvalidInput,
                 fmt::format("the area {} is not inside a {}\u00d7{} image", area.debug(), width, height))
        .because(PixelReason::AreaOutside);
}

Result<void> Image::check_rgba8(std::uint32_t width, std::uint32_t height, std::uint64_t byte_count) {
    // Comes first because a zero side with an empty buffer would otherwise pass the length check.
    if (width == 0 || height == 0) return fail(zero_side());
    // Two u32 sides times 4 can pass 64 bits: take the product in 128 bits and
    // report the count saturated, never wrapped to a small one.
    const unsigned __int128 expected = static_cast<unsigned __int128>(width) * height * 4;
    const std::uint64_t expected64 = expected > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(expected);
    // Compares the unsaturated product, so a count of UINT64_MAX cannot match a larger size by
    // accident.
    if (expected != byte_count) {
        return fail(size_mismatch(expected64, byte_count, width, height));
    }
    return {};
}

Result<Image> Image::from_rgba8(std::uint32_t width, std::uint32_t height, PixelBytes bytes) {
    QV_TRY(check_rgba8(width, height, bytes.size()));
    return Image(width, height, std::move(bytes));
}

// Shrinks so that the longer side becomes `edge`, and never enlarges: an image that already fits
// is cloned. An `edge` of 0 gives a single averaged pixel.
Image Image::proxy(std::uint32_t edge) const {
    const std::uint32_t longest = std::max(width_, height_);
    const double s = static_cast<double>(edge) / static_cast<double>(longest);
    if (longest <= edge || s >= 1.0) return clone();
    // A thin side may round to 0 and is held at 1: 4000 by 3 with edge 100 becomes 100 by 1.
    const std::uint32_t out_w = std::max<std::uint32_t>(1, saturate_u32(std::round(width_ * s)));
    const std::uint32_t out_h = std::max<std::uint32_t>(1, saturate_u32(std::round(height_ * s)));
    const auto cols = box_spans(width_, out_w);
    const auto rows = box_spans(height_, out_h);
    PixelBytes out(std::size_t{out_w} * out_h * 4);
    parallel_rows(out_h, [&](std::uint32_t oy) {
        std::uint8_t* dst = out.data() + std::size_t{oy} * out_w * 4;
        const Span rs = rows[oy];
        for (std::uint32_t ox = 0; ox < out_w; ++ox) {
            const Span cs = cols[ox];
            std::uint64_t a = 0, r = 0, g = 0, b = 0;
            for (std::uint32_t y = rs.begin; y < rs.end; ++y) {
                const std::uint8_t* p = row(y) + std::size_t{cs.begin} * 4;
                for (std::uint32_t x = cs.begin; x < cs.end; ++x, p += 4) {
                    const std::uint32_t pa = p[3];
                    // Colours are weighted by alpha so that transparent pixels do not tint the
                    // result. Red 200 at alpha 255 beside a fully transparent pixel sums to r =
                    // 51000 and a = 255, which gives red 200 and alpha 128.
                    a += pa;
                    r += std::uint32_t{p[0]} * pa;
                    g += std::uint32_t{p[1]} * pa;
                    b += std::uint32_t{p[2]} * pa;
                }
            }
            std::uint8_t* q = dst + std::size_t{ox} * 4;
            // A fully transparent box has no weight to divide by.
            if (a == 0) {
                q[0] = q[1] = q[2] = q[3] = 0;
                continue;
            }
            const std::uint64_t n = std::uint64_t{rs.end - rs.begin} * (cs.end - cs.begin);
            // Adding half the divisor rounds to nearest. Colour divides by the alpha sum but alpha
            // by the pixel count, and neither quotient can pass 255.
            q[0] = static_cast<std::uint8_t>((r + a / 2) / a);
            q[1] = static_cast<std::uint8_t>((g + a / 2) / a);
            q[2] = static_cast<std::uint8_t>((b + a / 2) / a);
            q[3] = static_cast<std::uint8_t>((a + n / 2) / n);
        }
    });
    return Image(out_w, out_h, std::move(out));
}

// Consumes the image: width and height as little-endian u32, then the pixels. A width of 300
// starts 44, 1, 0, 0.
std::vector<std::uint8_t> Image::into_sized_bytes() && {
    std::vector<std::uint8_t> out;
    out.reserve(8 + bytes_.size());
    for (const std::uint32_t side : {width_, height_}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(side >> (8 * i)));
    }
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    // Must follow the insert, which still reads the pixels.
    base::free_all(bytes_);
    return out;
}

}  // namespace quorvane::pixels
