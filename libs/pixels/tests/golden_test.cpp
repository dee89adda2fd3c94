// Whole results of the Gaussian blur, the emboss and the motion blur, fixed to the byte: the
// fingerprints were taken from the filters as first written, so any change of
// their arithmetic, of how the work is split or of where the pixels are held
// shows here.
#include <gtest/gtest.h>

#include <cstdint>

#include "pictures.hpp"
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels {
namespace {

using testing::fnv1a;
using testing::run;
using testing::speckled;

// Each row of the table describes one complete run: the size of a speckled picture, a filter with
// its controls, the area and the scale, and the 64-bit FNV-1a hash the result must have. The
// single test below draws the picture, runs the filter and compares hashes. A mismatch tells that
// some byte changed but not which one, so the tests with hand-worked pixels are the place to look
// for the cause. The stored hashes hold only while the speckled picture and the hash function stay
// as they are.
struct Golden {
    // Most rows use 211 by 173, two odd and unequal sides, so swapped axes or work split into even
    // blocks cannot pass by symmetry. The 1 by 37 and 37 by 1 rows leave a filter no neighbours
    // along one axis.
    std::uint32_t w, h;
    const char* id;
    // This must hold at least one entry, because the failure message reads the first one.
    ControlValues params;
    Rect area;
    // At 0.5 a blur_radius of 12 resolves to 6, so such rows cover the scaling of lengths as well.
    double scale;
    std::uint64_t fingerprint;
};

// Full pictures alternate with inner areas and with areas that touch an edge: {40, 0, 171, 100}
// reaches the right side, as 40 + 171 = 211, and {100, 60, 111, 113} ends in the bottom right
// corner. The motion blur angles include both axes, the diagonals and directions beyond a quarter
// turn either way.
const Golden kGolden[] = {
    {211, 173, "gaussian_blur", {{"blur_radius", 5}}, {0, 0, 211, 173}, 1, 3030948388581235346ULL},
    {211, 173, "gaussian_blur", {{"blur_radius", 5}}, {17, 9, 150, 131}, 1, 8961336438253427180ULL},
    {211, 173, "gaussian_blur", {{"blur_radius", 1.3}}, {17, 9, 150, 131}, 1, 17445772219954397284ULL},
    {211, 173, "gaussian_blur", {{"blur_radius", 3}}, {0, 0, 211, 173}, 1, 8561013445978534154ULL},
    {211, 173, "gaussian_blur", {{"blur_radius", 20}}, {0, 0, 211, 173}, 1, 14350435890032554567ULL},
    {211, 173, "gaussian_blur", {{"blur_radius", 0.1}}, {0, 0, 211, 173}, 1, 5375292363983112104ULL},
    {211, 173, "gaussian_blur", {{"blur_radius", 12}}, {40, 0, 171, 100}, 0.5, 17504599342200871669ULL},
    {1, 37, "gaussian_blur", {{"blur_radius", 5}}, {0, 0, 1, 37}, 1, 4795309379790852242ULL},
    {37, 1, "gaussian_blur", {{"blur_radius", 5}}, {0, 0, 37, 1}, 1, 11829512586536199676ULL},
    {211,
     173,
     "emboss",
     {{"emboss_angle", 135}, {"emboss_height", 3}, {"emboss_amount", 100}},
     {0, 0, 211, 173},
     1,
     4354078991608041141ULL},
    {211,
     173,
     "emboss",
     {{"emboss_angle", 135}, {"emboss_height", 3}, {"emboss_amount", 100}},
     {5, 7, 190, 150},
     1,
     7703093795744547237ULL},
    {211,
     173,
     "emboss",
     {{"emboss_angle", 0}, {"emboss_height", 3}, {"emboss_amount", 100}},
     {0, 0, 211, 173},
     1,
     12117475857097967983ULL},
    {211,
     173,
     "emboss",
     {{"emboss_angle", 20}, {"emboss_height", 2.5}, {"emboss_amount", 300}},
     {0, 0, 211, 173},
     1,
     9672756588900189681ULL},
    {211,
     173,
     "emboss",
     {{"emboss_angle", -90}, {"emboss_height", 7.25}, {"emboss_amount", 40}},
     {30, 3, 150, 160},
     1,
     77419611227522044ULL},
    {211,
     173,
     "emboss",
     {{"emboss_angle", 45}, {"emboss_height", 0.5}, {"emboss_amount", 100}},
     {0, 0, 211, 173},
     1,
     4203887253649332514ULL},
    {211,
     173,
     "emboss",
     {{"emboss_angle", 135}, {"emboss_height", 3}, {"emboss_amount", 100}},
     {0, 0, 211, 173},
     0.37,
     9269201206089718077ULL},
    {211,
     173,
     "emboss",
     {{"emboss_angle", 200}, {"emboss_height", 10}, {"emboss_amount", 500}},
     {0, 0, 211, 173},
     1,
     8781007864078968744ULL},
    {1,
     37,
     "emboss",
     {{"emboss_angle", 135}, {"emboss_height", 3}, {"emboss_amount", 100}},
     {0, 0, 1, 37},
     1,
     16969619789347122117ULL},
    {37,
     1,
     "emboss",
     {{"emboss_angle", 135}, {"emboss_height", 3}, {"emboss_amount", 100}},
     {0, 0, 37, 1},
     1,
     15295356850506921743ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 20}, {"motion_angle", 0}},
     {0, 0, 211, 173},
     1,
     5296757460537363151ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 5.5}, {"motion_angle", 0}},
     {17, 9, 150, 131},
     1,
     13974326047109093026ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 30}, {"motion_angle", 20}},
     {0, 0, 211, 173},
     1,
     8509547999729703687ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 12.5}, {"motion_angle", -35}},
     {30, 3, 150, 160},
     1,
     3982026164040506238ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 20}, {"motion_angle", 45}},
     {0, 0, 211, 173},
     1,
     6071336806530990258ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 25}, {"motion_angle", 60}},
     {0, 0, 211, 173},
     1,
     13895542954603929184ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 40}, {"motion_angle", 90}},
     {17, 9, 150, 131},
     1,
     12446020053929661512ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 80}, {"motion_angle", 135}},
     {0, 0, 211, 173},
     1,
     13952613616074331769ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 7}, {"motion_angle", -100}},
     {0, 0, 211, 173},
     1,
     8256295629146553108ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 300}, {"motion_angle", 0}},
     {0, 0, 211, 173},
     1,
     16065896698742526488ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 20}, {"motion_angle", 10}},
     {0, 0, 211, 173},
     0.37,
     17526695248900884362ULL},
    {211,
     173,
     "motion_blur",
     {{"motion_distance", 45}, {"motion_angle", -170}},
     {100, 60, 111, 113},
     1,
     11662884043418424225ULL},
    {1, 37, "motion_blur", {{"motion_distance", 20}, {"motion_angle", 0}}, {0, 0, 1, 37}, 1, 6178136724507096613ULL},
    {37, 1, "motion_blur", {{"motion_distance", 20}, {"motion_angle", 90}}, {0, 0, 37, 1}, 1, 14274624383808915111ULL},
    {1, 37, "motion_blur", {{"motion_distance", 20}, {"motion_angle", 90}}, {0, 0, 1, 37}, 1, 5873526982635565077ULL},
    {37, 1, "motion_blur", {{"motion_distance", 20}, {"motion_angle", 0}}, {0, 0, 37, 1}, 1, 13103545463286609131ULL},
};

TEST(Golden, FiltersKeepTheirBytes) {
    // A mismatch does not end the loop, so one run shows all rows that changed.
    for (const Golden& g : kGolden) {
        const Image image = speckled(g.w, g.h);
        // The area comes before the controls here, the reverse of their order in the table.
        const Image out = run(g.id, image, g.area, g.params, g.scale);
        // The text is built only on failure and names just the first control, without the scale.
        // Several emboss rows share size and area, so the expected fingerprint in the output is
        // the sure way to find the row.
        EXPECT_EQ(fnv1a(out), g.fingerprint) << g.id << " " << g.w << "x" << g.h << " " << g.area.debug() << " "
                                             << g.params.begin()->first << "=" << g.params.begin()->second;
    }
}

}  // namespace
}  // namespace quorvane::pixels
