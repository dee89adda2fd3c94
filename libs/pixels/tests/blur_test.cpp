// The one-dimensional blur and the blur of an area. Expected bytes and
// fingerprints were worked out with an independent step-by-step model of the
// same arithmetic (f32 kernel sums, f64 recursive passes).
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "blur_planes.hpp"
#include "pictures.hpp"
#include "quorvane/pixels/blur.hpp"
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels {
namespace {

using testing::area_pixels;
using testing::at;
using testing::Pixel;
using testing::ramps;
using testing::speckled;
using testing::uniform;

// The switch between the two forms lies just above σ 3, and reach is how many pixels a result
// depends on each way. Callers size their margins by it, so both the choice and the number are
// pinned.
TEST(Blur1D, PicksTheKernelUpToSigmaThreeAndTheRecursiveFormAbove) {
    struct Case {
        double sigma;
        bool kernel;
        std::uint32_t reach;
    };
    // 3 and 3.01 stand on either side of the switch, where the reach falls from 11 to 10. In the
    // recursive cases it is 3σ rounded up: 3.01 gives 9.03, so 10. The smallest sigmas still keep
    // a reach of 1, so a kernel here has at least three weights.
    for (const Case c : {Case{0.1, true, 1}, Case{0.02, true, 1}, Case{0.5, true, 2}, Case{1, true, 4},
                         Case{3, true, 11}, Case{3.01, false, 10}, Case{5, false, 15}, Case{250, false, 750}}) {
        const Blur1D b(c.sigma);
        EXPECT_EQ(b.is_kernel(), c.kernel) << c.sigma;
        EXPECT_EQ(b.reach(), c.reach) << c.sigma;
        if (c.kernel) {
            // One weight for the centre and `reach` on each side: nine of them at σ 1, whose reach
            // is 4.
            EXPECT_EQ(b.weights().size(), 2 * c.reach + 1);
        }
    }
    const Blur1D half(0.5);
    // These are samples of the bell divided by their sum. At σ 0.5 the raw values are 1, e^-2 =
    // 0.1353 and e^-8 = 0.000335; they add up to 1.2713 with both sides counted, and 1 / 1.2713 =
    // 0.7866 is the centre.
    const float want[] = {0.000263865077f, 0.106450774f, 0.786570728f, 0.106450774f, 0.000263865077f};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(half.weights()[i], want[i]) << i;
}

TEST(Blur1D, RecursiveCoefficientsAndImpulseResponse) {
    const Blur1D b(5);
    const auto& r = b.recursive();
    // The order is four causal, four anticausal and four denominator coefficients, then the gain.
    // The gain is what the causal pass settles at on a constant 1: the causal ones add up to
    // 0.010728, the denominator plus 1 to 0.019872, and their quotient is 0.53988. The anticausal
    // pass supplies the other 0.46012, so a constant line keeps its value.
    const double want[] = {0.079754414706594806, -0.1366624368885378,  0.086600608795462317, -0.018964181915346177,
                           0.078229712324045672, -0.13713354677301176, 0.087667416465267545, -0.019620051852159835,
                           -2.6944232492099811,  2.8052886651047508,   -1.3369993218920391,  0.2460058408595841,
                           0.53987720735329869};
    // Must list the members in the same order as `want`, since the two are compared by index.
    const double got[] = {r.causal[0],      r.causal[1],      r.causal[2],     r.causal[3],      r.anticausal[0],
                          r.anticausal[1],  r.anticausal[2],  r.anticausal[3], r.denominator[0], r.denominator[1],
                          r.denominator[2], r.denominator[3], r.causal_gain};
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;

    // A unit impulse in one channel of a long line spreads as a bell with σ 5.
    std::vector<float> line(101 * 4, 0.0f);
    // Lines are interleaved four channels to a pixel, so this is channel 1 of pixel 50, the middle
    // of 101. With 50 pixels on either side and a reach of 15, the ends hardly matter.
    line[50 * 4 + 1] = 1000;
    Blur1D::Scratch scratch;
    b.apply(line, scratch);
    // The peak is 1000 times the first causal coefficient, as the anticausal pass adds nothing at
    // the impulse itself. A true bell would give 79.79 here and 48.39 five pixels on, so the
    // expected values are those of the recursive approximation.
    EXPECT_NEAR(line[50 * 4 + 1], 79.7544174, 1e-4);
    EXPECT_NEAR(line[55 * 4 + 1], 48.4093857, 1e-4);
    // The two passes have gains that add up to 1, so the impulse is spread without loss; the
    // tolerance leaves room for f32 rounding.
    double sum = 0;
    for (std::size_t j = 0; j < 101; ++j) sum += line[j * 4 + 1];
    EXPECT_NEAR(sum, 1000, 1e-3);
    // Exactly zero, not merely near it: channels lie side by side in memory but must not leak into
    // each other.
    EXPECT_EQ(line[50 * 4 + 0], 0.0f);
}

// The passes blur many lines side by side; that must give each line exactly
// the values it gets on its own.
TEST(Blur1D, InterleavedLinesMatchLinesBlurredOneByOne) {
    // Two sigmas for each form. The lane counts are one, four and sixteen pixels of four channels,
    // and the lengths include lines shorter than the blur's reach, down to a single pixel.
    for (const double sigma : {0.7, 2.9, 3.5, 40.0}) {
        const Blur1D b(sigma);
        for (const std::size_t lanes : {4u, 16u, 64u}) {
            for (const std::size_t n : {1u, 2u, 5u, 97u}) {
                std::vector<float> data(n * lanes);
                // A scrambled but repeatable fill, different from lane to lane so that a mix-up
                // shows. The values run from 0 to at most 65025, which is 255 · 255, the top of a
                // colour multiplied by its alpha.
                for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>((i * 7919) % 65026);
                // The blur works in place, so the wide run gets a copy and `data` stays as the
                // source for the single lines.
                std::vector<float> together = data;
                // The same scratch serves the wide run and then each narrow one, so a result that
                // depended on what an earlier call left in it would fail the comparison.
                Blur1D::Scratch scratch;
                b.apply_lanes(together.data(), n, lanes, scratch);
                for (std::size_t group = 0; group < lanes / 4; ++group) {
                    std::vector<float> line(n * 4);
                    for (std::size_t j = 0; j < n; ++j) {
                        // In the wide layout step j of all lanes comes first, then step j + 1.
                        // With 16 lanes, channel 2 of group 1 at step 3 is at 3 · 16 + 4 + 2 = 54.
                        for (std::size_t c = 0; c < 4; ++c) line[j * 4 + c] = data[j * lanes + group * 4 + c];
                    }
                    b.apply(line, scratch);
                    for (std::size_t j = 0; j < n; ++j) {
                        for (std::size_t c = 0; c < 4; ++c) {
                            // Compared for equality, without a tolerance: how many lines go side
                            // by side may change speed but no bit of a result.
                            ASSERT_EQ(line[j * 4 + c], together[j * lanes + group * 4 + c])
                                << "σ " << sigma << " lanes " << lanes << " n " << n;
                        }
                    }
                }
            }
        }
    }
}

// The destination starts as a copy because blur_area writes the area alone; the pixels around it
// have to be the source's already. Sigma goes in directly, without the controls and scale of
// apply_filter.
Image blurred(const Image& image, const Rect& area, double sigma) {
    Image dst = image.clone();
    blur_area(image, dst, area, sigma);
    return dst;
}

// The area lies inside the picture with a margin of one pixel at the left and top and two at the
// right and bottom, so neighbours come from outside the area and the blur also meets the picture's
// edges. σ 0.8 takes the kernel, σ 3.5 the recursive form.
TEST(BlurArea, MatchesHandWorkedValuesOfBothForms) {
    const Image image = ramps(7, 6);
    const Rect area{1, 1, 4, 3};
    const std::vector<Pixel> kernel = {{49, 146, 14, 200},   {86, 149, 36, 197},   {126, 157, 74, 215},
                                       {160, 159, 120, 235}, {61, 175, 18, 190},   {100, 155, 41, 210},
                                       {134, 151, 74, 228},  {170, 152, 119, 232}, {75, 146, 22, 203},
                                       {108, 99, 42, 222},   {144, 78, 77, 224},   {178, 76, 119, 222}};
    EXPECT_EQ(area_pixels(blurred(image, area, 0.8), area), kernel);
    const std::vector<Pixel> recursive = {{99, 122, 61, 175},   {113, 122, 76, 186}, {127, 123, 91, 196},
                                          {139, 125, 105, 205}, {96, 121, 55, 185},  {109, 121, 68, 193},
                                          {121, 122, 81, 200},  {132, 124, 93, 206}, {93, 118, 50, 194},
                                          {105, 119, 61, 199},  {116, 120, 72, 203}, {124, 122, 82, 208}};
    EXPECT_EQ(area_pixels(blurred(image, area, 3.5), area), recursive);
}

TEST(BlurArea, LargerAreasMatchTheirWorkedFingerprints) {
    // Several 16-column groups and four-row groups, margins cut by the picture's edges.
    const Image image = ramps(41, 37);
    // 33 columns are no multiple of 16 and 30 rows no multiple of four, so partly filled groups
    // are covered as well.
    const Rect area{3, 2, 33, 30};
    struct Case {
        double sigma;
        std::uint32_t digest;
    };
    // One kernel case and two recursive ones; σ 20 has a reach of 60, more than the whole picture
    // in either direction.
    for (const Case c : {Case{1.3, 1149971952u}, Case{4.0, 1146935359u}, Case{20.0, 1131516571u}}) {
        const Image out = blurred(image, area, c.sigma);
        // The digest is taken over the area alone, so the check after it is what notices a write
        // beyond the area.
        EXPECT_EQ(testing::digest(out, area), c.digest) << c.sigma;
        EXPECT_TRUE(testing::same_outside(out, image, area));
    }
}

// Whatever the weights, a mean of equal pixels is that pixel, so the bytes have to come back
// exactly after rounding. It would fail if the weights did not add up to 1 or if the margins past
// the picture brought in any other colour.
TEST(BlurArea, KeepsUniformColourAtAnyRadiusAndAtThePictureEdge) {
    const Image image = uniform(50, 40, {210, 30, 90, 255});
    for (const double sigma : {0.1, 1.0, 3.0, 3.01, 12.0, 250.0}) {
        // A single pixel, a strip of full height on the left edge, the bottom right corner (43 + 7
        // = 50, 33 + 7 = 40) and the whole picture. At σ 250 each of them reads far past every
        // edge.
        for (const Rect area : {Rect{25, 20, 1, 1}, Rect{0, 0, 7, 40}, Rect{43, 33, 7, 7}, Rect{0, 0, 50, 40}}) {
            EXPECT_EQ(blurred(image, area, sigma).bytes(), image.bytes()) << sigma << " " << area.debug();
        }
    }
}

TEST(BlurArea, TransparentPixelsTakePureColourFromTheirNeighbours) {
    // Opaque red on the left half, fully transparent (with stray green) on the right.
    Image image = uniform(40, 9, {0, 255, 0, 0});
    for (std::uint32_t y = 0; y < 9; ++y) {
        for (std::uint32_t x = 0; x < 20; ++x) testing::set(image, x, y, {255, 0, 0, 255});
    }
    // Only the transparent half is blurred, so all the red that shows up must have come from
    // outside the area.
    const Rect area{20, 0, 20, 9};
    const Image out = blurred(image, area, 2.0);
    bool reached = false;
    for (std::uint32_t x = 20; x < 40; ++x) {
        const Pixel p = at(out, x, 4);
        // No darkened red and no trace of the hidden green: pure red wherever
        // any alpha arrives (a faint one may round to 0 over pure red).
        EXPECT_TRUE(p[0] == 255 || p == (Pixel{0, 0, 0, 0})) << x;
        // Colours are weighed by alpha, so the hidden green counts 255 · 0 = 0 however close it
        // is.
        EXPECT_EQ(p[1], 0) << x;
        EXPECT_EQ(p[2], 0) << x;
        // Each of these pixels has its own transparent column under the middle of the bell, so
        // alpha can't reach full.
        EXPECT_LT(p[3], 255) << x;
        reached = reached || p[3] > 0;
    }
    // Beyond the blur's reach no alpha arrives at all.
    EXPECT_EQ(at(out, 39, 4), (Pixel{0, 0, 0, 0}));
    // An entirely empty result would pass every check in the loop; this one makes sure some alpha
    // did arrive.
    EXPECT_TRUE(reached);
}

TEST(BlurArea, KeepsTheMeanOfAnOpaquePictureWithinOneLevel) {
    PixelBytes bytes;
    for (std::uint32_t i = 0; i < 64 * 64; ++i) {
        // Red jumps from pixel to pixel, green climbs across and blue climbs down, both from 0 to
        // 252. Alpha is 255 throughout, so weighing by alpha leaves the plain means comparable.
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>((i * 97) % 251), static_cast<std::uint8_t>(i % 64 * 4),
                                   static_cast<std::uint8_t>(i / 64 * 4), 255});
    }
    const Image image = testing::picture(64, 64, std::move(bytes));
    const Rect all{0, 0, 64, 64};
    for (const double sigma : {0.6, 2.0, 6.0}) {
        const Image out = blurred(image, all, sigma);
        for (int c = 0; c < 3; ++c) {
            double before = 0, after = 0;
            for (const Pixel& p : area_pixels(image, all)) before += p[c];
            for (const Pixel& p : area_pixels(out, all)) after += p[c];
            // One level of slack covers rounding and what the picture's edges do to the mean.
            EXPECT_NEAR(after / (64 * 64), before / (64 * 64), 1.0) << "σ " << sigma << " channel " << c;
        }
    }
}

TEST(GaussianBlur, ARadiusScaledBelowTheFloorLeavesTheAreaAlone) {
    const Image image = ramps(20, 20);
    // The value 0.1 is within the control's range and is accepted; only the product 0.1 · 0.2 =
    // 0.02 is under the floor. That counts as nothing to do, so the call succeeds and returns the
    // source's bytes.
    auto out = apply_filter("gaussian_blur", image, {2, 2, 10, 10}, {{"blur_radius", 0.1}}, 0.2);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bytes(), image.bytes());
    // The floor itself is included: at scale 1 a radius of 0.1 gives what blur_area gives for σ
    // 0.1.
    auto smallest = apply_filter("gaussian_blur", image, {2, 2, 10, 10}, {{"blur_radius", 0.1}}, 1);
    ASSERT_TRUE(smallest);
    EXPECT_EQ(smallest->bytes(), blurred(image, {2, 2, 10, 10}, 0.1).bytes());
}

// In bands the blur holds one band's intermediate and comes back up the
// picture for the recursive form; every band height must give the bytes of
// the whole area at once, and say each result row once, in the area.
TEST(BlurBands, GiveTheWholeAreasBytesWhateverTheBandHeight) {
    const Image image = speckled(37, 53);  // two column groups, the second partly used
    for (const double sigma : {0.8, 3.0, 3.5, 12.0, 250.0}) {
        // The whole picture, an area inside it, the last three rows and the last column; the last
        // two touch edges and are smaller than some bands or column groups.
        for (const Rect area : {Rect{0, 0, 37, 53}, Rect{3, 5, 30, 40}, Rect{0, 50, 37, 3}, Rect{36, 0, 1, 53}}) {
            const Image whole = blurred(image, area, sigma);
            // Band heights below, at and off multiples of four; 64 is more than the 53 rows, so
            // there the area is a single band.
            for (const std::uint32_t rows : {1u, 4u, 8u, 13u, 64u}) {
                Image dst = image.clone();
                // Counted per picture row, not per area row, so a report for a row outside the
                // area is seen too. The read limits start reversed, so they stay that way if
                // nothing is ever reported.
                std::vector<int> written(image.height(), 0);
                std::uint32_t read_lo = image.height(), read_hi = 0;
                // Row ranges in both callbacks are half open, y0 included and y1 not.
                detail::blur_planes(ConstPlane::of(image), Plane::of(dst), area, sigma, rows,
                                    {.source_read =
                                         [&](std::uint32_t y0, std::uint32_t y1) {
                                             read_lo = std::min(read_lo, y0), read_hi = std::max(read_hi, y1);
                                         },
                                     .result_written =
                                         [&](std::uint32_t y0, std::uint32_t y1) {
                                             // Counting instead of setting a mark lets a row
                                             // reported twice show up as 2.
                                             for (std::uint32_t y = y0; y < y1; ++y) ++written[y];
                                         }});
                const std::string what =
                    "σ " + std::to_string(sigma) + " " + area.debug() + " rows " + std::to_string(rows);
                ASSERT_EQ(dst.bytes(), whole.bytes()) << what;
                for (std::uint32_t y = 0; y < image.height(); ++y) {
                    // A caller that acts on finished rows needs each to be reported once, no more
                    // and no less, and none outside the area.
                    ASSERT_EQ(written[y], y >= area.y && y < area.y + area.h ? 1 : 0) << what << " row " << y;
                }
                // Reads near the bottom are cut at the picture's last row, so a report never names
                // rows that don't exist.
                EXPECT_LE(read_hi, image.height()) << what;
                // Fails if source_read was never called, since the limits would still be height
                // and 0.
                EXPECT_LT(read_lo, read_hi) << what;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::pixels
