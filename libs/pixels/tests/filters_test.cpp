// Unsharp mask, noise and mosaic on small pictures with known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "pictures.hpp"
#include "quorvane/pixels/filters/add_noise.hpp"
#include "quorvane/pixels/filters/unsharp_mask.hpp"
#include "quorvane/pixels/filter_table.hpp"
#include "rounding.hpp"

namespace quorvane::pixels {
namespace {

using testing::area_pixels;
using testing::at;
using testing::Pixel;
using testing::ramps;
using testing::run;
using testing::set;
using testing::uniform;

// Runs three filters on pictures small enough to work out by hand and compares single pixels or
// whole areas with the expected bytes. Most tests build a picture, call run with the controls to
// change, and read the result with at or area_pixels. The arithmetic underneath, which is the
// sharpening of one channel, the random source and the rounding to bytes, is also called directly,
// so a failure there can be told from one in how a filter walks its area.
TEST(UnsharpMask, MatchesHandWorkedValues) {
    const Image image = ramps(7, 6);
    // Columns 1 to 4 of 7 and rows 1 to 3 of 6, which leaves untouched pixels on all four sides
    // for the check at the end.
    const Rect area{1, 1, 4, 3};
    const Image out =
        run("unsharp_mask", image, area, {{"sharpen_amount", 150}, {"sharpen_radius", 0.8}, {"sharpen_threshold", 2}});
    // Twelve pixels for the 4 by 3 area, four to a line.
    const std::vector<Pixel> want = {{48, 151, 4, 255}, {85, 159, 24, 100}, {116, 158, 54, 255}, {159, 169, 108, 255},
                                     {56, 240, 6, 80},  {90, 255, 24, 255}, {133, 255, 62, 255}, {170, 255, 118, 200},
                                     {63, 255, 7, 255}, {107, 0, 30, 255},  {144, 0, 65, 180},   {186, 0, 124, 255}};
    EXPECT_EQ(area_pixels(out, area), want);
    EXPECT_TRUE(testing::same_outside(out, image, area));
}

TEST(UnsharpMask, ChannelRule) {
    using filters::sharpened;
    struct Case {
        std::uint8_t source, blurred;
        double amount, threshold;
        std::uint8_t want;
    };
    // The result is source + amount × (source − blurred), applied when the difference reaches the
    // threshold in size, then rounded and clamped. The first row gives 100 + 5 × (−25) = −25,
    // hence 0; the second gives 150 + 5 × 25 = 275, hence 255.
    const Case cases[] = {
        {100, 125, 5.0, 0, 0},     // 500 %: pushed below 0
        {150, 125, 5.0, 0, 255},   // and above 255
        {110, 100, 1.0, 10, 120},  // a difference of exactly the threshold is sharpened
        {109, 100, 1.0, 10, 109},  // one under it is not
        {110, 100, 1.0, 10.1, 110}, {100, 100, 5.0, 0, 100},
        {101, 100, 0.5, 0, 102},  // 101.5 rounds half away from zero
        {99, 100, 0.5, 0, 99},    // 98.5 to 99
    };
    for (const Case& c : cases) {
        // The casts make the bytes print as numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(sharpened(c.source, c.blurred, c.amount, c.threshold), c.want)
            << int(c.source) << " vs " << int(c.blurred) << " at " << c.amount << "/" << c.threshold;
    }
}

// The vectorisable rounding used by the byte results against libm's round.
TEST(Rounding, MatchesRoundHalfAwayFromZeroThenClamp) {
    // The values next to a half matter most: 0.49999999999999994 + 0.5 rounds up to 1.0 in double,
    // so adding a half and truncating would give 1 where round gives 0. The huge ones do not fit
    // an integer type and must be clamped before any conversion.
    std::vector<double> values = {-1e300,
                                  -256.5,
                                  -0.5,
                                  -0.49999999999999994,
                                  -0.0,
                                  0.0,
                                  0.49999999999999994,
                                  0.5,
                                  1.5,
                                  2.5,
                                  127.49999999999999,
                                  127.5,
                                  254.5,
                                  254.49999999999997,
                                  255.4,
                                  255.5,
                                  256.0,
                                  1e300};
    for (int i = -3000; i <= 3000; ++i) values.push_back(i / 10.0 + 0.05);
    for (const double v : values) {
        EXPECT_EQ(round_to_byte(v), static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0))) << v;
        // Here ties move away from 128 instead of away from zero. For 127.5 the offset −0.5 rounds
        // to −1 and gives 127, while round_to_byte gives 128.
        EXPECT_EQ(round_to_byte_around_128(v - 128),
                  static_cast<std::uint8_t>(std::clamp(std::round(v - 128) + 128, 0.0, 255.0)))
            << v;
    }
}

TEST(UnsharpMask, KeepsTheSourceAlphaAndTheColourOfTransparentPixels) {
    Image image = uniform(12, 12, {200, 40, 40, 255});
    // Half of row 5 is fully transparent but carries a colour of its own, which must come through
    // unchanged.
    for (std::uint32_t x = 0; x < 6; ++x) set(image, x, 5, {9, 8, 7, 0});
    set(image, 8, 8, {0, 0, 255, 30});
    const Rect area{0, 0, 12, 12};
    const Image out = run("unsharp_mask", image, area, {{"sharpen_amount", 300}, {"sharpen_radius", 2}});
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(at(out, x, 5), (Pixel{9, 8, 7, 0}));
    for (std::uint32_t y = 0; y < 12; ++y) {
        for (std::uint32_t x = 0; x < 12; ++x) EXPECT_EQ(at(out, x, y)[3], at(image, x, y)[3]);
    }
    EXPECT_NE(at(out, 7, 8), at(image, 7, 8));  // the blue dot's neighbours were sharpened
}

TEST(AddNoise, TheRandomSourceIsSplitMixAndRoughlyNormal) {
    // This is the first output of SplitMix64 seeded with 0, whose state after one step is this
    // constant. noise_mix is therefore only the mixing stage: the caller supplies the stepped
    // state, and 0 maps to 0.
    EXPECT_EQ(filters::noise_mix(0x9e3779b97f4a7c15ULL), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(filters::noise_mix(0), 0u);
    double sum = 0, squares = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        // The key holds i / 500 in its high 32 bits and i % 500 in its low ones, so the samples
        // cover a grid of 400 by 500 distinct keys.
        const double g = filters::noise_gauss((std::uint64_t{static_cast<std::uint32_t>(i / 500)} << 32) + i % 500);
        // The bound is 2·√3, about 3.46; a true normal distribution would have none.
        ASSERT_LE(std::abs(g), 2 * 1.7320508075688772);
        sum += g;
        squares += g * g;
    }
    // The mean of 200000 independent unit samples strays by about 0.0022, so 0.01 leaves ample
    // room. The keys are fixed, so the outcome is the same on every run.
    EXPECT_NEAR(sum / n, 0, 0.01);
    EXPECT_NEAR(std::sqrt(squares / n), 1, 0.01);
}

TEST(AddNoise, IsAPureFunctionOfEachPixelsPosition) {
    const Image image = ramps(64, 48);
    const ControlValues params{{"noise_amount", 10}, {"noise_colour", 50}};
    const Image small = run("add_noise", image, {10, 8, 20, 16}, params);
    EXPECT_EQ(small.bytes(), run("add_noise", image, {10, 8, 20, 16}, params).bytes());
    const Image large = run("add_noise", image, {0, 0, 64, 48}, params);
    // The grain follows picture coordinates, not the offset within the area; otherwise the same
    // pixels would differ between the small and the large run.
    EXPECT_EQ(area_pixels(small, {10, 8, 20, 16}), area_pixels(large, {10, 8, 20, 16}));
    EXPECT_TRUE(testing::same_outside(small, image, {10, 8, 20, 16}));

    // Worked by hand: pixel (3, 2) at 100, 150, 200 with amount 10, colour 50.
    Image one = uniform(5, 5, {100, 150, 200, 255});
    // The channels move by +5, −27 and −20, each by its own amount because colour is above 0.
    EXPECT_EQ(at(run("add_noise", one, {3, 2, 1, 1}, params), 3, 2), (Pixel{105, 123, 180, 255}));
}

TEST(AddNoise, GreyGrainMovesChannelsTogetherAndColourGrainApart) {
    const Image grey = uniform(32, 32, {128, 128, 128, 255});
    const Rect all{0, 0, 32, 32};
    const Image mono = run("add_noise", grey, all, {{"noise_amount", 5}, {"noise_colour", 0}});
    std::set<int> levels;
    for (const Pixel& p : area_pixels(mono, all)) {
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        levels.insert(p[0]);
    }
    EXPECT_GT(levels.size(), 10u);
    const Image speckle = run("add_noise", grey, all, {{"noise_amount", 5}, {"noise_colour", 100}});
    int apart = 0;
    // The whole condition is added as 0 or 1, so a pixel counts once however many channels differ.
    // There are 1024 pixels.
    for (const Pixel& p : area_pixels(speckle, all)) apart += p[0] != p[1] || p[1] != p[2];
    EXPECT_GT(apart, 900);
}

TEST(AddNoise, LeavesTransparentPixelsAloneButNoisesAlphaOne) {
    Image image = uniform(16, 16, {50, 60, 70, 0});
    // Alpha 1 is the smallest that still gets noise, so row 3 sits right beside the cutoff.
    for (std::uint32_t x = 0; x < 16; ++x) set(image, x, 3, {50, 60, 70, 1});
    const Rect all{0, 0, 16, 16};
    const Image out = run("add_noise", image, all, {{"noise_amount", 100}, {"noise_colour", 30}});
    int changed = 0, clamped = 0;
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            const Pixel p = at(out, x, y);
            if (y != 3) {
                EXPECT_EQ(p, (Pixel{50, 60, 70, 0}));
                continue;
            }
            EXPECT_EQ(p[3], 1);
            changed += p != at(image, x, y);
            // Row 3 has 48 colour channels in all.
            for (int c = 0; c < 3; ++c) clamped += p[c] == 0 || p[c] == 255;
        }
    }
    EXPECT_EQ(changed, 16);
    EXPECT_GT(clamped, 10);  // a spread of 255 levels drives many channels to the ends
}

TEST(Mosaic, TilesStartAtTheAreaAndTheLastOnesAreCut) {
    // Every pixel distinct, so each tile's extent shows in where its colour runs.
    Image image = uniform(40, 40, {0, 0, 0, 255});
    // The largest value is 39 × 6 = 234, so no colour wraps in a byte.
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            set(image, x, y, {static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 6), 9, 255});
        }
    }
    const Rect area{5, 3, 25, 25};
    const Image out = run("mosaic", image, area, {{"mosaic_cell", 10}});
    // Columns 5..14, 15..24, 25..29; the cut tile averages only columns 25..29 (red 27 · 6).
    EXPECT_EQ(at(out, 5, 3), at(out, 14, 12));
    EXPECT_NE(at(out, 14, 3), at(out, 15, 3));
    EXPECT_NE(at(out, 5, 12), at(out, 5, 13));
    EXPECT_EQ(at(out, 25, 23), at(out, 29, 27));
    // The corner tile covers rows 23 to 27, whose mean 25 × 6 gives the green 150.
    EXPECT_EQ(at(out, 29, 27), (Pixel{162, 150, 9, 255}));
    EXPECT_TRUE(testing::same_outside(out, image, area));
}

TEST(Mosaic, FractionalCellsAlternateTileWidths) {
    Image image = uniform(20, 1, {0, 0, 0, 255});
    for (std::uint32_t x = 0; x < 20; ++x) set(image, x, 0, {static_cast<std::uint8_t>(x * 10), 0, 0, 255});
    const Image out = run("mosaic", image, {0, 0, 12, 1}, {{"mosaic_cell", 2.5}});
    // Edges 0, 2, 5, 7, 10, 12: widths 2, 3, 2, 3, 2.
    std::vector<int> reds;
    for (std::uint32_t x = 0; x < 12; ++x) reds.push_back(at(out, x, 0)[0]);
    // Each tile is the mean of its own columns: (0 + 10) / 2 = 5, then (20 + 30 + 40) / 3 = 30,
    // and so on to (100 + 110) / 2 = 105.
    EXPECT_EQ(reds, (std::vector<int>{5, 5, 30, 30, 30, 55, 55, 80, 80, 80, 105, 105}));
}

TEST(Mosaic, TransparentPixelsLendNoColourAndHalfTheAlpha) {
    Image image = uniform(4, 4, {0, 255, 0, 0});
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 2; ++x) set(image, x, y, {200, 100, 51, 255});
    }
    const Image out = run("mosaic", image, {0, 0, 4, 4}, {{"mosaic_cell", 4}});
    // Colour is weighted by alpha, so the clear green half adds nothing; a plain mean would turn
    // red into 100. Alpha itself is a plain mean, 127.5, rounded to 128.
    EXPECT_EQ(at(out, 3, 3), (Pixel{200, 100, 51, 128}));
    const Image clear = run("mosaic", uniform(4, 4, {9, 9, 9, 0}), {0, 0, 4, 4}, {{"mosaic_cell", 2}});
    // With no alpha in a tile there is no weight to divide by, and the colour becomes 0 instead of
    // keeping the 9s.
    EXPECT_EQ(at(clear, 0, 0), (Pixel{0, 0, 0, 0}));
    // A cell of 2 at half scale is 1: nothing to do.
    EXPECT_EQ(run("mosaic", image, {0, 0, 4, 4}, {{"mosaic_cell", 2}}, 0.5).bytes(), image.bytes());
}

}  // namespace
}  // namespace quorvane::pixels
