// The healing brush on small planes with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "quorvane/pixels/heal.hpp"

namespace quorvane::pixels {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds small RGBA pictures with a cover of one byte per pixel and checks what heal returns for
// them. Covered pixels are sorted by HealRegion into free ones, which are solved, and fixed ones,
// which hold the difference between dest and source. The differences are spread smoothly from the
// fixed pixels over the free ones and added to source. The depth of the region sets the number of
// sweeps and, with the picture's size, whether the work goes coarse to fine. The tests take these
// stages singly first and then together through healed.
struct Planes {
    std::uint32_t w, h;
    // The order matters: members are initialised as declared, and source is copied from dest, so
    // dest has to come first.
    Bytes dest, source, cover;

    Planes(std::uint32_t width, std::uint32_t height)
        : w(width),
          h(height),
          dest(std::size_t{width} * height * 4, 0),
          source(dest),
          cover(std::size_t{width} * height, 0) {}

    // The plane is a parameter so that dest and source share this code; it must have four bytes
    // per pixel, and alpha becomes 255.
    void set(Bytes& plane, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = plane.data() + (std::size_t{y} * w + x) * 4;
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
    // A covered square of side `side` with its top-left at (x, y).
    void cover_square(std::uint32_t x, std::uint32_t y, std::uint32_t side, std::uint8_t value = 255) {
        // Nothing is clipped here, so the square has to fit inside the picture.
        for (std::uint32_t j = y; j < y + side; ++j) {
            for (std::uint32_t i = x; i < x + side; ++i) cover[std::size_t{j} * w + i] = value;
        }
    }
    Bytes healed() const { return heal(w, h, dest, source, cover); }
};

// Returns ints so that a failed comparison prints numbers, not characters.
std::vector<int> pixel(const Bytes& out, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = out.data() + (std::size_t{y} * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(Heal, RefusesPlanesOfTheWrongSize) {
    // The right sizes for 2 × 2: 2 · 2 · 4 = 16 bytes for a picture and 4 for the cover. Each case
    // below gets exactly one of them wrong.
    const Bytes four(16, 0), one(4, 0);
    struct Case {
        Bytes dest, source, cover;
        const char* message;
    };
    const Case cases[] = {
        {Bytes(15), four, one, "dest is 2\u00d72 RGBA"},
        {four, Bytes(17), one, "source is 2\u00d72 RGBA"},
        {four, four, Bytes(3), "cover is 2\u00d72 bytes"},
    };
    for (const Case& c : cases) {
        try {
            (void)heal(2, 2, c.dest, c.source, c.cover);
            // Records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "no throw for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Heal, RegionStatesRingAndBorder) {
    // 5 × 4, covered: (1,1), (2,1) and the border pixel (4,2).
    std::vector<std::uint8_t> covered(20, 0);
    // The index is y · 5 + x, which makes these 6, 7 and 14.
    covered[1 * 5 + 1] = covered[1 * 5 + 2] = covered[2 * 5 + 4] = 1;
    const HealRegion region(covered, 5, 4);
    // 0 is outside, 1 is free and 2 is fixed. The ring consists of uncovered pixels that share a
    // side with a covered one; touching at a corner is not enough, so (0,0) stays 0.
    const std::vector<std::uint8_t> want = {
        0, 2, 2, 0, 0,  //
        2, 1, 1, 2, 2,  // (4,1) rings the covered border pixel below it
        0, 2, 2, 2, 2,  // (4,2) is covered but on the border: fixed
        0, 0, 0, 0, 2,
    };
    EXPECT_EQ(region.states(), want);
    EXPECT_EQ(region.even(), (std::vector<std::uint64_t>{6}));  // (1,1): 1 + 1 even
    // Index 7 is (2,1), and 2 + 1 is odd. Pixels that share a side always differ in parity, so one
    // half can be updated from values of the other half alone.
    EXPECT_EQ(region.odd(), (std::vector<std::uint64_t>{7}));
    // Ring in scan order first, then the border pixel.
    EXPECT_EQ(region.fixed(), (std::vector<std::uint64_t>{1, 2, 5, 8, 9, 11, 12, 13, 19, 14}));
    EXPECT_EQ(region.depth(), 1u);
}

TEST(Heal, DepthDecidesSweepsAndThePyramid) {
    Planes p(64, 64);
    // Depth counts steps inwards from the rim, so an odd side gives (side + 1) / 2: 31 gives 16,
    // and 33 below gives 17.
    p.cover_square(16, 16, 31);
    EXPECT_EQ(HealRegion(p.cover, 64, 64).depth(), 16u);
    Planes q(64, 64);
    q.cover_square(15, 15, 33);
    EXPECT_EQ(HealRegion(q.cover, 64, 64).depth(), 17u);
    EXPECT_EQ(relaxation_for(16).sweeps, 58u);
    EXPECT_EQ(relaxation_for(17).sweeps, 61u);
    // The expected value is computed in double and narrowed once, and the comparison is exact,
    // about 1.17.
    EXPECT_EQ(relaxation_for(1).omega, static_cast<float>(2 / (1 + std::sin(3.141592653589793 / 4))));
    // Both conditions are needed: a depth above 16 and at least one side longer than 64.
    EXPECT_FALSE(heal_uses_pyramid(1000, 1000, 16));
    EXPECT_TRUE(heal_uses_pyramid(65, 10, 17));
    EXPECT_TRUE(heal_uses_pyramid(10, 65, 40));
    EXPECT_FALSE(heal_uses_pyramid(64, 64, 17));
}

TEST(Heal, ZeroCoverGivesZeroBytes) {
    Planes p(6, 5);
    p.set(p.dest, 2, 2, 9, 9, 9);
    // The result is a patch to lay over the picture, not a copy of dest, so the pixel set above
    // does not show up in it.
    EXPECT_EQ(p.healed(), Bytes(6 * 5 * 4, 0));
}

TEST(Heal, RingPixelsKeepDestWithAlphaZeroAndCornersStayEmpty) {
    Planes p(7, 7);
    for (std::uint32_t y = 0; y < 7; ++y) {
        for (std::uint32_t x = 0; x < 7; ++x) {
            // The colours encode the position, so the expected values below can be read off: (1,3)
            // holds 10 + 1 and 20 + 3.
            p.set(p.dest, x, y, 10 + x, 20 + y, 30);
            p.set(p.source, x, y, 100, 100, 100);
        }
    }
    // Covers columns and rows 2 to 4, which puts the ring at 1 and 5.
    p.cover_square(2, 2, 3, 128);
    const Bytes out = p.healed();
    EXPECT_EQ(pixel(out, 7, 1, 3), (std::vector<int>{11, 23, 30, 0}));  // left of the cover
    EXPECT_EQ(pixel(out, 7, 5, 3), (std::vector<int>{15, 23, 30, 0}));  // right
    EXPECT_EQ(pixel(out, 7, 3, 1), (std::vector<int>{13, 21, 30, 0}));  // above
    EXPECT_EQ(pixel(out, 7, 1, 1), (std::vector<int>{0, 0, 0, 0}));     // only a corner touches
    EXPECT_EQ(pixel(out, 7, 0, 3), (std::vector<int>{0, 0, 0, 0}));     // farther away
    EXPECT_EQ(pixel(out, 7, 3, 3)[3], 128);                             // the cover byte as alpha
}

TEST(Heal, BorderAndThinPicturesKeepDestColour) {
    for (const auto& [w, h] : {std::pair{6u, 1u}, std::pair{1u, 5u}, std::pair{4u, 4u}}) {
        Planes p(w, h);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                p.set(p.dest, x, y, 40 + x, 50 + y, 60);
                p.set(p.source, x, y, 1, 2, 3);
            }
        }
        p.cover.assign(std::size_t{w} * h, 77);
        const Bytes out = p.healed();
        // Every covered pixel of a one-pixel-high or -wide picture, and every
        // border pixel, is held at dest.
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool border = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
                // Only the 4 × 4 picture has pixels left over, its inner 2 × 2, and those are
                // solved rather than held.
                if (!border) continue;
                EXPECT_EQ(pixel(out, w, x, y), (std::vector<int>{int(40 + x), int(50 + y), 60, 77})) << w << "x" << h;
            }
        }
    }
}

TEST(Heal, ConstantDifferenceAndEqualPlanesOnBothPaths) {
    // A cover of depth 5 (direct) and of depth 30 in a 100 × 90 picture (pyramid).
    for (const std::uint32_t side : {9u, 59u}) {
        Planes p(100, 90);
        for (std::uint32_t y = 0; y < 90; ++y) {
            for (std::uint32_t x = 0; x < 100; ++x) {
                // At most 199, so adding 12 below cannot overflow a byte.
                const auto s = static_cast<std::uint8_t>((x * 7 + y * 3) % 200);
                p.set(p.source, x, y, s, static_cast<std::uint8_t>(s / 2), 250);
                // dest exceeds source by 12, 12 and 5 everywhere. A difference that is constant
                // around the rim stays constant inside, so healing has to give back dest exactly.
                p.set(p.dest, x, y, static_cast<std::uint8_t>(s + 12), static_cast<std::uint8_t>(s / 2 + 12), 255);
            }
        }
        p.cover_square(20, 15, side, 200);
        EXPECT_EQ(heal_uses_pyramid(100, 90, HealRegion(p.cover, 100, 90).depth()), side == 59u);
        const Bytes out = p.healed();
        for (std::uint32_t y = 15; y < 15 + side; ++y) {
            for (std::uint32_t x = 20; x < 20 + side; ++x) {
                const auto s = static_cast<int>((x * 7 + y * 3) % 200);
                ASSERT_EQ(pixel(out, 100, x, y), (std::vector<int>{s + 12, s / 2 + 12, 255, 200})) << x << "," << y;
            }
        }
        // With equal planes the difference is 0 and the source comes back unchanged.
        p.dest = p.source;
        const Bytes same = p.healed();
        // (22, 18) lies in both squares; s is 208 % 200 = 8.
        const auto s = static_cast<int>((22 * 7 + 18 * 3) % 200);
        EXPECT_EQ(pixel(same, 100, 22, 18), (std::vector<int>{s, s / 2, 250, 200}));
    }
}

TEST(Heal, RoundsTiesToEvenAndClamps) {
    // One free pixel in the middle of a 3 × 3 picture: the mean of its four ring
    // differences, which the relaxation keeps exactly.
    struct Case {
        std::uint8_t source;
        int ring[4];
        int want;
    };
    // The mean difference is added to the source before rounding and clamping: 10 − 20.25 is below
    // 0, and 250 + 9 = 259 is above 255.
    const Case cases[] = {
        {0, {1, 2, 3, 4}, 2},  // 2.5 → 2
        {0, {2, 3, 4, 5}, 4},  // 3.5 → 4
        {10, {-20, -20, -20, -21}, 0},
        {250, {9, 9, 9, 9}, 255},
    };
    for (const Case& c : cases) {
        Planes p(3, 3);
        const std::pair<std::uint32_t, std::uint32_t> ring[4] = {{1, 0}, {0, 1}, {2, 1}, {1, 2}};
        for (int k = 0; k < 4; ++k) {
            // A base of 100 leaves room for the differences on both sides, from 100 − 21 = 79 to
            // 100 + 9 = 109.
            const std::uint8_t base = 100;
            p.set(p.source, ring[k].first, ring[k].second, base, base, base);
            const auto d = static_cast<std::uint8_t>(base + c.ring[k]);
            p.set(p.dest, ring[k].first, ring[k].second, d, d, d);
        }
        p.set(p.source, 1, 1, c.source, c.source, c.source);
        // Index 4 is the centre, 1 · 3 + 1, and the 9 returns as its alpha.
        p.cover[4] = 9;
        EXPECT_EQ(pixel(p.healed(), 3, 1, 1), (std::vector<int>{c.want, c.want, c.want, 9})) << int(c.source);
    }
}

// Fingerprints worked out with an independent step-by-step model of the same
// f32 arithmetic: a disc cover with a soft rim, solved directly (depth 8) and
// coarse to fine (depth 30 in a 90 × 70 picture).
TEST(Heal, MatchesWorkedFingerprints) {
    struct Case {
        std::uint32_t w, h;
        int cx, cy, radius;
        std::uint32_t digest;
    };
    for (const Case c : {Case{30, 24, 14, 11, 8, 208400960u}, Case{90, 70, 44, 35, 30, 2525228921u}}) {
        Planes p(c.w, c.h);
        for (std::uint32_t y = 0; y < c.h; ++y) {
            for (std::uint32_t x = 0; x < c.w; ++x) {
                // The casts wrap on purpose of the pattern: x · x + y reaches 7990 at (89,69),
                // which is stored as 54.
                p.set(p.dest, x, y, static_cast<std::uint8_t>(x * 5 + y * 3), static_cast<std::uint8_t>(x * x + y),
                      static_cast<std::uint8_t>(200 - x - y));
                p.set(p.source, x, y, static_cast<std::uint8_t>(x * 11 + 7), static_cast<std::uint8_t>(y * 13 + x),
                      static_cast<std::uint8_t>(x * y));
                // Made signed before subtracting, as the distance is negative left of and above
                // the centre.
                const int dx = static_cast<int>(x) - c.cx, dy = static_cast<int>(y) - c.cy;
                const int d2 = dx * dx + dy * dy;
                // For radius 8 the cover is 255 where d2 is under 36, 100 from there up to 64, and
                // 0 beyond.
                p.cover[std::size_t{y} * c.w + x] =
                    d2 > c.radius * c.radius ? 0 : (d2 < (c.radius - 2) * (c.radius - 2) ? 255 : 100);
            }
        }
        const Bytes out = p.healed();
        std::uint32_t digest = 0;
        // Each byte is weighted by its position, so swapped values change the sum; it wraps modulo
        // 2^32.
        for (std::size_t i = 0; i < out.size(); ++i) digest += static_cast<std::uint32_t>(i + 1) * out[i];
        EXPECT_EQ(digest, c.digest) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace quorvane::pixels
