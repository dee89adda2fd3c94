// Pictures, areas and their byte forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "pictures.hpp"
#include "quorvane/pixels/image.hpp"

namespace quorvane::pixels {
namespace {

using testing::at;
using testing::picture;
using testing::Pixel;
using testing::uniform;

// Checks how images are built, turned into sized bytes and shrunk to a proxy, then how an area
// prints and scales, each against results worked out by hand. The pictures come from shared
// helpers that go through the same from_rgba8 the first tests exercise, so a fault there shows up
// in later tests too. No test shares state with another.
TEST(Image, RefusesAZeroSideBeforeALengthThatDoesNotMatch) {
    auto zero = Image::from_rgba8(0, 5, PixelBytes(0));
    ASSERT_FALSE(zero);
    EXPECT_TRUE(zero.error().is(PixelReason::ZeroSide));
    EXPECT_EQ(zero.error().message, "an image needs a width and a height above 0");

    auto short_buffer = Image::from_rgba8(2, 2, PixelBytes(12));
    ASSERT_FALSE(short_buffer);
    EXPECT_TRUE(short_buffer.error().is(PixelReason::SizeMismatch));
    EXPECT_EQ(short_buffer.error().message, "2\u00d72 RGBA is 16 bytes, not 12");
}

TEST(Image, AByteCountPastSixtyFourBitsIsNeverWrappedToASmallOne) {
    // 0xFFFFFFFF² × 4 wraps to 4 modulo 2⁶⁴: four bytes must still be refused.
    auto huge = Image::from_rgba8(0xFFFFFFFFu, 0xFFFFFFFFu, PixelBytes(4));
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().is(PixelReason::SizeMismatch));
    // 2³¹ × 2³¹ × 4 is exactly 2⁶⁴, which wraps to 0, so an empty buffer would pass a wrapped
    // length check.
    auto wide = Image::from_rgba8(0x80000000u, 0x80000000u, PixelBytes(0));
    ASSERT_FALSE(wide);
    EXPECT_TRUE(wide.error().is(PixelReason::SizeMismatch));
}

TEST(Image, SizedBytesLeadWithWidthAndHeightLittleEndian) {
    // 258 is 1·256 + 2, so the width's two low bytes differ and a swapped byte order would show.
    Image image = uniform(258, 1, {1, 2, 3, 4});
    const auto bytes = std::move(image).into_sized_bytes();
    ASSERT_EQ(bytes.size(), 8u + 258 * 4);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12)),
              (std::vector<std::uint8_t>{2, 1, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4}));
}

TEST(Image, ProxyFitsTheLongerSideIntoTheEdge) {
    struct Case {
        std::uint32_t w, h, edge, out_w, out_h;
    };
    // The shorter side scales by the same ratio: 1·512/4000 would vanish and is held at 1, and
    // 3·2/5 = 1.2 gives 1. A picture already within the edge is not enlarged.
    for (const Case c : {Case{2000, 1000, 512, 512, 256}, Case{4000, 1, 512, 512, 1}, Case{300, 200, 512, 300, 200},
                         Case{512, 100, 512, 512, 100}, Case{3, 5, 2, 1, 2}}) {
        const Image p = testing::ramps(c.w, c.h).proxy(c.edge);
        EXPECT_EQ(p.width(), c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(p.height(), c.out_h) << c.w << "x" << c.h;
    }
    const Image small = testing::ramps(300, 200);
    EXPECT_EQ(small.proxy(512).bytes(), small.bytes());
}

TEST(Image, ProxyAveragesBoxesWeightedByAlpha) {
    // 4×2 to 2×1: each output pixel averages a 2×2 box.
    const Image image = picture(4, 2,
                                {
                                    200, 0, 0, 255, 0, 0, 200, 0, 10, 20, 30, 0, 10, 20, 30, 0,
                                    100, 0, 0, 255, 0, 0, 0,   1, 10, 20, 30, 0, 10, 20, 30, 0,
                                });
    // The blue 200 has alpha 0 and must not tint the result. The pixel with alpha 1 makes rounding
    // visible: 76500/511 is 149.7, which truncation would turn into 149.
    const Image p = image.proxy(2);
    // The size has to hold before at() is used, since it reads through a row pointer without a
    // bounds check.
    ASSERT_EQ(p.width(), 2u);
    ASSERT_EQ(p.height(), 1u);
    // A = 511; red (200·255 + 100·255 + 255) / 511 rounds to 150; alpha (511 + 2) / 4 = 128.
    EXPECT_EQ(at(p, 0, 0), (Pixel{150, 0, 0, 128}));
    // A fully transparent box lends no colour at all.
    EXPECT_EQ(at(p, 1, 0), (Pixel{0, 0, 0, 0}));
}

TEST(Rect, DebugFormNamesEveryField) { EXPECT_EQ((Rect{3, 4, 10, 20}).debug(), "Rect { x: 3, y: 4, w: 10, h: 20 }"); }

TEST(Rect, ScaledCoversEveryTouchedPixelAndStaysInside) {
    struct Case {
        Rect area;
        double factor;
        std::uint32_t w, h;
        std::optional<Rect> want;
    };
    // Near edges round down and far edges up: 3 to 4 halved is 1.5 to 2, giving x 1 and width 1.
    // An area wholly past the right side, 100 to 105 of 50, keeps the last column, and only a
    // picture without pixels gives nothing.
    const Case cases[] = {
        {{3, 3, 1, 1}, 0.5, 50, 50, Rect{1, 1, 1, 1}},
        {{200, 0, 10, 10}, 0.5, 50, 50, Rect{49, 0, 1, 5}},
        {{1, 1, 2, 2}, 0.25, 1000, 750, Rect{0, 0, 1, 1}},
        {{10, 20, 30, 40}, 1.0, 100, 100, Rect{10, 20, 30, 40}},
        {{0, 0, 4294967295u, 4294967295u}, 1.0, 10, 10, Rect{0, 0, 10, 10}},
        {{5, 5, 5, 5}, std::nan(""), 10, 10, Rect{0, 0, 1, 1}},
        {{0, 0, 1, 1}, 1.0, 0, 10, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.area.scaled(c.factor, c.w, c.h), c.want) << c.area.debug() << " × " << c.factor;
}

}  // namespace
}  // namespace quorvane::pixels
