// Lens blur, motion blur, emboss, twirl and the bilinear sampler.
#include <gtest/gtest.h>

#include <cmath>

#include "pictures.hpp"
#include "quorvane/pixels/filters/lens_blur.hpp"
#include "quorvane/pixels/filters/motion_blur.hpp"
#include "quorvane/pixels/filters/twirl.hpp"
#include "quorvane/pixels/sample.hpp"
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels {
namespace {

using testing::area_pixels;
using testing::at;
using testing::Pixel;
using testing::ramps;
using testing::run;
using testing::set;
using testing::uniform;

// Opaque black with a white column at `x`.
Image white_column(std::uint32_t w, std::uint32_t h, std::uint32_t x) {
    // Every pixel is opaque, so weighing by alpha plays no part in tests built on this picture.
    Image image = uniform(w, h, {0, 0, 0, 255});
    for (std::uint32_t y = 0; y < h; ++y) set(image, x, y, {255, 255, 255, 255});
    return image;
}

// The sampler returns sums still multiplied by alpha: an opaque red of 100 comes back as 25500
// with alpha 255, and the caller divides. Whole coordinates fall on a pixel exactly.
TEST(SampleBilinear, WeighsCornersByPositionAndAlphaAndClampsEachAxis) {
    Image image = uniform(2, 2, {0, 0, 0, 255});
    set(image, 0, 0, {100, 0, 0, 255});
    set(image, 1, 0, {200, 0, 0, 51});
    set(image, 0, 1, {0, 40, 0, 0});
    struct Case {
        double sx, sy;
        Sample want;
    };
    // Worked for (0.5, 0): red is half of 100 · 255 plus half of 200 · 51, 17850 in all, and alpha
    // is half of 255 plus half of 51, 153. Dividing gives about 117, closer to the opaque pixel's
    // 100 than the even mean of 150. In the last case only y is clamped, so x still blends the two
    // bottom pixels.
    const Case cases[] = {
        {0, 0, {25500, 0, 0, 255}},
        {0.5, 0, {0.5 * 100 * 255 + 0.5 * 200 * 51, 0, 0, 153}},
        {0, 0.5, {0.5 * 100 * 255, 0, 0, 127.5}},  // the transparent corner lends nothing
        {-7, -3, {25500, 0, 0, 255}},              // beyond the top-left: that corner
        {40, -1, {200 * 51, 0, 0, 51}},            // beyond the top-right
        {0.25, 99, {0, 0, 0, 0.25 * 255}},         // beyond the bottom: the bottom row
    };
    for (const Case& c : cases) {
        const Sample s = sample_bilinear(image, c.sx, c.sy);
        EXPECT_DOUBLE_EQ(s.r, c.want.r) << c.sx << "," << c.sy;
        EXPECT_DOUBLE_EQ(s.g, c.want.g) << c.sx << "," << c.sy;
        EXPECT_DOUBLE_EQ(s.a, c.want.a) << c.sx << "," << c.sy;
    }
}

TEST(Emboss, FlatGoesMidGreyAndEdgesLightTowardTheLight) {
    const Image flat = uniform(12, 9, {30, 200, 90, 77});
    // No controls are passed, so the table's defaults apply. Where nothing differs the relief is
    // zero, which is 128 in all three channels, and the pixel's own alpha of 77 stays.
    for (const Pixel& p : area_pixels(run("emboss", flat, {1, 1, 10, 7}, {}), {1, 1, 10, 7})) {
        EXPECT_EQ(p, (Pixel{128, 128, 128, 77}));
    }
    const Image line = white_column(21, 5, 10);
    const Image lit = run("emboss", line, {0, 0, 21, 5}, {{"emboss_angle", 0}, {"emboss_height", 3}});
    // With light from the right, the sample three pixels to the left of 13 hits the white column.
    // That adds 127.5, rounded to 128, and 128 + 128 is held at 255.
    EXPECT_EQ(at(lit, 13, 2), (Pixel{255, 255, 255, 255}));
    // The mirror case: here the white column is three pixels toward the light, so the same amount
    // is taken away and the pixel goes black.
    EXPECT_EQ(at(lit, 7, 2), (Pixel{0, 0, 0, 255}));
    // On the line itself both samples, at 7 and 13, are black and cancel out; the relief depends
    // on the two sides, not on the pixel's own brightness.
    EXPECT_EQ(at(lit, 10, 2), (Pixel{128, 128, 128, 255}));
    EXPECT_EQ(at(lit, 0, 2), (Pixel{128, 128, 128, 255}));
    // Half a pixel further the sample falls halfway between line and black.
    const Image soft = run("emboss", line, {0, 0, 21, 5}, {{"emboss_angle", 0}, {"emboss_height", 2.5}});
    EXPECT_EQ(at(soft, 13, 2), (Pixel{192, 192, 192, 255}));  // 127.5 · ½ = 63.75 → 64 + 128
    // 12 - 2.5 = 9.5 is halfway onto the column from its left, just as 13 - 2.5 = 10.5 is from its
    // right, so the lines get equally light.
    EXPECT_EQ(at(soft, 12, 2), (Pixel{192, 192, 192, 255}));
}

TEST(Emboss, TransparentPixelsStayAndOpaqueOnesBesideThemGoGrey) {
    Image image = uniform(9, 9, {200, 10, 10, 0});
    set(image, 4, 4, {255, 255, 255, 255});
    const Image out = run("emboss", image, {0, 0, 9, 9}, {{"emboss_height", 2}});
    // The transparent pixels around it weigh nothing, so their hidden red makes no edge and leaves
    // no tint.
    EXPECT_EQ(at(out, 4, 4), (Pixel{128, 128, 128, 255}));
    // A fully transparent pixel keeps even its hidden colour, where the lens and motion blurs
    // would write four zeros.
    EXPECT_EQ(at(out, 3, 4), (Pixel{200, 10, 10, 0}));
}

TEST(LensBlur, DiscRows) {
    // A row at height dy holds the pixels up to √(ρ² - dy²) each way, split into a whole part d
    // and a fraction f for the pixel beyond. For ρ 0.5 the rows at ±1 lie outside the disc; the
    // middle one weighs 1 + 2 · 0.5 = 2, which is the total.
    const auto small = filters::lens_disc(0.5);
    ASSERT_EQ(small.rows.size(), 3u);
    EXPECT_FALSE(small.rows[0].takes_part);
    EXPECT_FALSE(small.rows[2].takes_part);
    EXPECT_TRUE(small.rows[1].takes_part);
    EXPECT_EQ(small.rows[1].d, 0u);
    EXPECT_EQ(small.rows[1].f, 0.5f);
    EXPECT_EQ(small.total, 2);
    const auto three = filters::lens_disc(3);
    ASSERT_EQ(three.rows.size(), 7u);
    // For ρ 3 the half widths from top to middle are 0, √5 = 2.24, √8 = 2.83 and 3, cut down to
    // whole pixels. The outermost rows still take part although their half width is 0, because
    // their middle pixel is on the rim.
    const std::uint32_t whole[] = {0, 2, 2, 3, 2, 2, 0};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(three.rows[i].takes_part);
        EXPECT_EQ(three.rows[i].d, whole[i]) << i;
    }
    // Row 1 is two rows from the centre, so its fraction is what √(9 - 4) leaves over 2. The
    // tolerance is there because f is held as a float.
    EXPECT_NEAR(three.rows[1].f, std::sqrt(5.0) - 2, 1e-7);
}

TEST(LensBlur, AverageInLinearLightOverTheDisc) {
    const Image row = testing::picture(3, 1, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255});
    // ρ 0.5: the pixel at weight 1, each row neighbour (the edge repeated) at ½; T = 2.
    const Image out = run("lens_blur", row, {0, 0, 3, 1}, {{"lens_radius", 1}}, 0.5);
    // The left pixel has light 0.5 / 2 = 0.25, which the sRGB curve turns into 137; the middle one
    // has 1 / 2 = 0.5, which is 188. Averaging the bytes themselves would give about 64 and 128.
    EXPECT_EQ(area_pixels(out, {0, 0, 3, 1}),
              (std::vector<Pixel>{{137, 137, 137, 255}, {188, 188, 188, 255}, {137, 137, 137, 255}}));
    // Below half a pixel nothing moves.
    EXPECT_EQ(run("lens_blur", ramps(20, 20), {2, 2, 16, 16}, {{"lens_radius", 1}}, 0.4).bytes(),
              ramps(20, 20).bytes());
}

TEST(LensBlur, UniformStaysWithinALevelAndThresholdNeedsBrightness) {
    for (const Pixel colour : {Pixel{0, 0, 0, 255}, Pixel{128, 64, 250, 255}, Pixel{255, 255, 255, 255}}) {
        const Image flat = uniform(40, 40, colour);
        // From a disc of a few pixels to one of radius 30, which runs past the edges of a 40-pixel
        // picture from every position.
        for (const double radius : {1.0, 4.5, 30.0}) {
            for (const Pixel& p :
                 area_pixels(run("lens_blur", flat, {0, 0, 40, 40}, {{"lens_radius", radius}}), {0, 0, 40, 40})) {
                // One level of difference is allowed because a colour goes to linear light and
                // back with rounding, so uniform areas need not return byte for byte as they do in
                // the Gaussian blur.
                for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(int(p[c]) - int(colour[c])), 1) << radius;
                EXPECT_EQ(p[3], 255);
            }
        }
    }
    const Image image = ramps(30, 30);
    // Brightness is left at its default of 0, so a pixel over the threshold gets no added weight
    // and where the threshold lies can't matter.
    EXPECT_EQ(run("lens_blur", image, {3, 3, 20, 20}, {{"lens_threshold", 10}}).bytes(),
              run("lens_blur", image, {3, 3, 20, 20}, {{"lens_threshold", 250}}).bytes());
}

TEST(LensBlur, HighlightsBloomAndEmptyNeighbourhoodsStayEmpty) {
    Image dark = uniform(31, 31, {0, 0, 0, 255});
    set(dark, 15, 15, {255, 255, 255, 255});
    const ControlValues plain{{"lens_radius", 5}};
    // The threshold is inclusive: at 255 pure white still counts as a highlight.
    const ControlValues bright{{"lens_radius", 5}, {"lens_brightness", 100}, {"lens_threshold", 255}};
    const Image soft = run("lens_blur", dark, {0, 0, 31, 31}, plain);
    const Image bloom = run("lens_blur", dark, {0, 0, 31, 31}, bright);
    // The centre, three pixels to the right and four up, all inside the radius of 5, so each one
    // has the white pixel in its disc.
    for (const auto& [x, y] : {std::pair{15, 15}, std::pair{18, 15}, std::pair{15, 11}}) {
        EXPECT_GT(at(soft, x, y)[0], 0) << x << "," << y;
        // The extra weight must raise the white pixel's share of every mean it enters, not just
        // brighten the spot itself.
        EXPECT_GT(at(bloom, x, y)[0], at(soft, x, y)[0]) << x << "," << y;
    }
    EXPECT_EQ(at(bloom, 15, 22), (Pixel{0, 0, 0, 255}));  // outside the disc

    Image clear = uniform(20, 20, {90, 90, 90, 0});
    set(clear, 10, 10, {90, 90, 90, 20});  // mean alpha far below one level
    // An alpha of 20 spread over a disc of some 113 pixels is under 0.2 of a level and rounds to
    // 0. The colour is then cleared as well, instead of being left at 90 under an empty alpha.
    EXPECT_EQ(at(run("lens_blur", clear, {0, 0, 20, 20}, {{"lens_radius", 6}}), 10, 10), (Pixel{0, 0, 0, 0}));
}

TEST(MotionBlur, StreakGeometry) {
    struct Case {
        double angle, distance;
        bool major_is_y;
        double slope;
        std::int64_t whole;
        double fraction, total;
    };
    // The streak is measured along the axis it mostly follows: 20 at 45° covers 20 · cos 45° =
    // 14.142 columns. Taking off the centre pixel and halving leaves 6.571 each way, so six whole
    // steps and a fraction of 0.571. The slope is negative for a rising streak because y grows
    // downward. At exactly 45° the major axis is x.
    const Case cases[] = {
        {0, 1, false, -0.0, 0, 0, 1},
        {0, 20, false, -0.0, 9, 0.5, 20},
        {0, 3, false, -0.0, 1, 0, 3},
        {45, 20, false, -0.9999999999999999, 6, 0.5710678118654755, 14.142135623730951},
        {90, 20, true, -6.123233995736766e-17, 9, 0.5, 20},
        {-90, 20, true, 6.123233995736766e-17, 9, 0.5, 20},
    };
    for (const Case& c : cases) {
        const auto s = filters::motion_streak(c.angle, c.distance);
        EXPECT_EQ(s.major_is_y, c.major_is_y) << c.angle;
        // Compared exactly, down to the tiny remainder that cos 90° leaves in floating point; -0.0
        // and 0.0 count as equal here.
        EXPECT_EQ(s.slope, c.slope) << c.angle;
        EXPECT_EQ(s.whole, c.whole) << c.angle;
        EXPECT_NEAR(s.fraction, c.fraction, 1e-12) << c.angle;
        EXPECT_NEAR(s.total, c.total, 1e-12) << c.angle;
    }
}

TEST(MotionBlur, AStreakIsTheMeanAlongItsLine) {
    // A one-pixel streak keeps every pixel that has any alpha; a fully
    // transparent one comes out 0, 0, 0, 0 like every weightless mean.
    Image image = ramps(12, 7);
    set(image, 0, 0, {9, 9, 9, 1});
    // The pixel with alpha 1 shows that dividing the weighed colour by alpha brings 9, 9, 9 back
    // exactly.
    EXPECT_EQ(run("motion_blur", image, {0, 0, 12, 7}, {{"motion_distance", 1}}).bytes(), image.bytes());
    set(image, 0, 0, {9, 9, 9, 0});
    EXPECT_EQ(at(run("motion_blur", image, {0, 0, 12, 7}, {{"motion_distance", 1}}), 0, 0), (Pixel{0, 0, 0, 0}));
    // At scale 0.04 the streak is too short to do anything, so the area is left alone, and the
    // transparent pixel keeps its 9, 9, 9 where the call before cleared it.
    EXPECT_EQ(run("motion_blur", image, {0, 0, 12, 7}, {{"motion_distance", 1}}, 0.04).bytes(), image.bytes());

    // Distance 3 along a row of opaque pixels: each the mean of itself and its neighbours.
    const Image row = testing::picture(4, 1, {30, 0, 0, 255, 60, 0, 0, 255, 90, 0, 0, 255, 201, 0, 0, 255});
    // Distance 3 is one whole step each way with no fraction. At the ends the edge pixel is
    // repeated, which is why 30 and 201 each count twice in their means.
    const Image out = run("motion_blur", row, {0, 0, 4, 1}, {{"motion_distance", 3}});
    std::vector<int> reds;
    for (const Pixel& p : area_pixels(out, {0, 0, 4, 1})) reds.push_back(p[0]);
    EXPECT_EQ(reds, (std::vector<int>{40, 60, 117, 164}));  // (30+30+60)/3, …, (90+201+201)/3

    // At 90° the streak runs down the column.
    const Image column = testing::picture(1, 3, {0, 30, 0, 255, 0, 60, 0, 255, 0, 90, 0, 255});
    // The middle is (30 + 60 + 90) / 3 = 60, the value it already had.
    EXPECT_EQ(at(run("motion_blur", column, {0, 0, 1, 3}, {{"motion_distance", 3}, {"motion_angle", 90}}), 0, 1),
              (Pixel{0, 60, 0, 255}));
    // The top pixel tells whether the streak really runs down: (30 + 30 + 60) / 3 = 40, with the
    // edge repeated.
    EXPECT_EQ(at(run("motion_blur", column, {0, 0, 1, 3}, {{"motion_distance", 3}, {"motion_angle", 90}}), 0, 0),
              (Pixel{0, 40, 0, 255}));
}

TEST(MotionBlur, DiagonalStreaksFollowTheirSlope) {
    // One white pixel; at 45° a streak through (x, y) visits (x + t, y − t).
    Image dark = uniform(15, 15, {0, 0, 0, 255});
    set(dark, 7, 7, {255, 255, 255, 255});
    // 5 · cos 45° = 3.54 columns, so one whole step and a fraction of about 0.27 each way.
    const Image out = run("motion_blur", dark, {0, 0, 15, 15}, {{"motion_distance", 5}, {"motion_angle", 45}});
    // From (8, 6) the step t = -1 lands on (7, 7), and from (6, 8) the step t = 1 does.
    EXPECT_GT(at(out, 8, 6)[0], 0);
    EXPECT_GT(at(out, 6, 8)[0], 0);
    // These two are on the other diagonal, which the streak would only meet if the slope had the
    // wrong sign.
    EXPECT_EQ(at(out, 8, 8)[0], 0);
    EXPECT_EQ(at(out, 6, 6)[0], 0);
    const Image clear = uniform(9, 9, {50, 50, 50, 0});
    // With no alpha anywhere along the streak there is nothing to divide by, so the result is four
    // zeros and the hidden 50s don't come through.
    EXPECT_EQ(at(run("motion_blur", clear, {0, 0, 9, 9}, {{"motion_distance", 9}, {"motion_angle", 30}}), 4, 4),
              (Pixel{0, 0, 0, 0}));
}

// Fingerprints worked out with an independent step-by-step model of the same
// arithmetic, on a picture whose streaks and swirls reach past its edges.
TEST(Distort, MatchesWorkedFingerprints) {
    const Image image = ramps(41, 37);
    const Rect area{3, 2, 33, 30};
    struct Case {
        const char* id;
        ControlValues params;
        std::uint32_t digest;
    };
    // Both turning directions and the far end of the twirl range, streaks that follow x and
    // streaks that follow y, fractional distances and heights, and the lens blur with and without
    // extra highlight weight. A changed digest means that at least one byte in the area changed,
    // so a deliberate change in arithmetic needs new values here.
    const Case cases[] = {
        {"twirl", {{"twirl_angle", 50}}, 1152259830u},
        {"twirl", {{"twirl_angle", 300}}, 1150419367u},
        {"twirl", {{"twirl_angle", -999}}, 1155230463u},
        {"motion_blur", {{"motion_angle", 30}, {"motion_distance", 9}}, 1148716380u},
        {"motion_blur", {{"motion_angle", 45}, {"motion_distance", 20}}, 1150075330u},
        {"motion_blur", {{"motion_angle", -70}, {"motion_distance", 13.5}}, 1148622888u},
        {"motion_blur", {{"motion_angle", 90}, {"motion_distance", 7}}, 1152176474u},
        {"emboss", {{"emboss_angle", 135}, {"emboss_height", 3}, {"emboss_amount", 100}}, 1175198150u},
        {"emboss", {{"emboss_angle", 20}, {"emboss_height", 2.5}, {"emboss_amount", 300}}, 1187992441u},
        {"emboss", {{"emboss_angle", -90}, {"emboss_height", 7.25}, {"emboss_amount", 40}}, 1171658240u},
        {"lens_blur", {{"lens_radius", 3.5}, {"lens_brightness", 0}, {"lens_threshold", 255}}, 1283337609u},
        {"lens_blur", {{"lens_radius", 2}, {"lens_brightness", 60}, {"lens_threshold", 200}}, 1634886145u},
        {"lens_blur", {{"lens_radius", 6.3}, {"lens_brightness", 100}, {"lens_threshold", 120}}, 1915552368u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::digest(run(c.id, image, area, c.params), area), c.digest)
            << c.id << " " << c.params.begin()->second;
    }
}

TEST(Twirl, TurnTableEnds) {
    // 300 degrees in radians; the factor is π / 180.
    const double theta = 300 * 0.017453292519943295;
    const auto turns = filters::twirl_turns(theta);
    ASSERT_EQ(turns.size(), 65537u);
    // Entry 0 is the centre, with the full turn. The sign is reversed because each result pixel
    // looks up where it came from, which is the turn taken backwards.
    EXPECT_EQ(turns[0].cos, std::cos(-theta));
    EXPECT_EQ(turns[0].sin, std::sin(-theta));
    // The last entry is the rim of the ellipse: cosine 1 and sine 0, no turn at all, so the swirl
    // meets the still pixels around it without a seam. 65537 entries make 65536 steps between the
    // two ends.
    EXPECT_EQ(turns[65536].cos, 1);
    EXPECT_EQ(turns[65536].sin, -0.0);
}

TEST(Twirl, TurnsOnlyInsideTheEllipse) {
    const Image image = ramps(41, 33);
    // Both sides are odd, so the middle falls on a pixel: 4 + 15 = 19 and 3 + 12 = 15.
    const Rect area{4, 3, 31, 25};
    EXPECT_EQ(run("twirl", image, area, {{"twirl_angle", 0}}).bytes(), image.bytes());
    for (const double angle : {50.0, 300.0, -999.0}) {
        const Image out = run("twirl", image, area, {{"twirl_angle", angle}});
        // Without this check a twirl that did nothing would pass all the comparisons that follow.
        EXPECT_NE(out.bytes(), image.bytes());
        EXPECT_TRUE(testing::same_outside(out, image, area));
        // The four corner pixels of the area: inside the rectangle but outside the ellipse, so
        // they must keep the source's bytes.
        for (const auto& [x, y] : {std::pair{4u, 3u}, std::pair{34u, 3u}, std::pair{4u, 27u}, std::pair{34u, 27u}}) {
            EXPECT_EQ(at(out, x, y), at(image, x, y)) << angle;
        }
        EXPECT_EQ(at(out, 19, 15), at(image, 19, 15)) << angle;  // the exact centre samples itself
    }
    const Image flat = uniform(30, 30, {10, 20, 30, 255});
    // Every sample is a blend of equal pixels, so the picture must come back exactly, wherever the
    // turn points.
    EXPECT_EQ(run("twirl", flat, {0, 0, 30, 30}, {{"twirl_angle", 300}}).bytes(), flat.bytes());
    // Areas one pixel wide or high give the flattest ellipse there is; the check is that nothing
    // beyond the strip is written.
    for (const Rect thin : {Rect{5, 0, 1, 30}, Rect{0, 7, 30, 1}}) {
        const Image out = run("twirl", image, thin, {{"twirl_angle", 300}});
        EXPECT_TRUE(testing::same_outside(out, image, thin));
    }
}

}  // namespace
}  // namespace quorvane::pixels
