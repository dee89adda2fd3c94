// The filter table, control resolution and the checks of apply_filter, for
// every filter the library offers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pictures.hpp"
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::pixels {
namespace {

using testing::ramps;
using testing::uniform;

// Checks the library through three entry points: find_filter looks a filter up by id,
// resolve_controls turns given values into ones a filter can use, and apply_filter does both and
// then draws into an area. Failures come back as an error in the result, so the tests assert
// success or failure before they read either side. Tests that must cover the whole library walk
// the filters gathered here from the table, and pictures come from the ramps and uniform helpers.
std::vector<const Filter*> offered_filters() {
    std::vector<const Filter*> out;
    for (const FilterSpec& spec : filter_specs()) {
        // An id with no filter behind it is left out rather than added as null, so callers may
        // dereference each pointer.
        if (const Filter* f = find_filter(spec.id)) out.push_back(f);
    }
    return out;
}

// Joining the table into two strings lets one comparison catch a missing, extra, renamed or
// reordered entry. The number after each slash is the spec's reach.
TEST(FilterTable, HoldsTheEightFiltersAndSixteenControlsInTableOrder) {
    std::string ids, controls;
    for (const FilterSpec& spec : filter_specs()) {
        ids += std::string(spec.id) + "/" + std::to_string(spec.reach) + " ";
        for (const ControlSpec& c : spec.controls) controls += std::string(c.name) + " ";
    }
    EXPECT_EQ(
        ids,
        "lens_blur/101 motion_blur/501 unsharp_mask/750 add_noise/0 twirl/0 emboss/101 gaussian_blur/750 mosaic/0 ");
    EXPECT_EQ(controls,
              "lens_radius lens_brightness lens_threshold motion_angle motion_distance sharpen_amount sharpen_radius "
              "sharpen_threshold noise_amount noise_colour twirl_angle emboss_angle emboss_height emboss_amount "
              "blur_radius mosaic_cell ");
    // Index 4 relies on the order pinned above, counting lens_blur as 0; index 6 below is
    // gaussian_blur.
    const FilterSpec& twirl = filter_specs()[4];
    EXPECT_EQ(twirl.title, "Twirl");
    EXPECT_EQ(twirl.group, "Distort");
    const ControlSpec& angle = twirl.controls[0];
    EXPECT_EQ(angle.unit, "\u00b0");
    EXPECT_EQ(angle.min, -999);
    EXPECT_EQ(angle.default_value, 50);
    EXPECT_FALSE(angle.scales);
    const ControlSpec& radius = filter_specs()[6].controls[0];
    EXPECT_EQ(radius.unit, " px");
    // This comparison is exact, so the table has to hold the double 0.1; a float 0.1f widened to
    // double would differ.
    EXPECT_EQ(radius.step, 0.1);
    EXPECT_TRUE(radius.scales);
    EXPECT_TRUE(radius.logarithmic);
}

TEST(FilterTable, FindsFiltersByTheirExactId) {
    for (const char* id : {"gaussian_blur", "unsharp_mask", "add_noise", "mosaic"}) {
        const Filter* f = find_filter(id);
        // Stops the test here on null, because the next line dereferences the pointer.
        ASSERT_NE(f, nullptr) << id;
        EXPECT_EQ(f->spec().id, id);
    }
    // Wrong case, a trailing space, an empty id and a mere prefix all have to miss.
    for (const char* id : {"Gaussian_Blur", "gaussian_blur ", "", "gaussian"})
        EXPECT_EQ(find_filter(id), nullptr) << id;
    // The picture and the area are valid, which leaves the id as the one thing to refuse.
    auto missing = apply_filter("Gaussian_Blur", uniform(2, 2, {1, 2, 3, 4}), {0, 0, 1, 1}, {}, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "there is no filter called 'Gaussian_Blur'");
}

TEST(ResolveControls, ClampsDefaultsAndScalesLengths) {
    const FilterSpec& mosaic = find_filter("mosaic")->spec();
    const FilterSpec& blur = find_filter("gaussian_blur")->spec();
    const FilterSpec& noise = find_filter("add_noise")->spec();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const FilterSpec* spec;
        ControlValues params;
        double scale;
        const char* name;
        double want;
    };
    // A missing, NaN or infinite value takes the default, so infinity gives 10 and not the maximum
    // 200. Finite values are clamped first and scaled afterwards: a cell of 2, the minimum, at
    // scale 0.5 becomes 1 and is not raised back to 2. A scale that is zero, negative or not
    // finite counts as 1. Controls that do not scale, such as noise_amount, ignore it.
    const Case cases[] = {
        {&mosaic, {}, 1, "mosaic_cell", 10},
        {&mosaic, {{"mosaic_cell", 1e9}}, 1, "mosaic_cell", 200},
        {&mosaic, {{"mosaic_cell", -5}}, 1, "mosaic_cell", 2},
        {&mosaic, {{"mosaic_cell", nan}}, 1, "mosaic_cell", 10},
        {&mosaic, {{"mosaic_cell", inf}}, 1, "mosaic_cell", 10},
        {&mosaic, {{"mosaic_cell", 2}}, 0.5, "mosaic_cell", 1},
        {&blur, {{"blur_radius", 10}}, 0.5, "blur_radius", 5},
        {&blur, {{"blur_radius", 0.1}}, 0.5, "blur_radius", 0.05},
        {&blur, {{"blur_radius", 10}}, 0, "blur_radius", 10},
        {&blur, {{"blur_radius", 10}}, -2, "blur_radius", 10},
        {&blur, {{"blur_radius", 10}}, nan, "blur_radius", 10},
        {&blur, {{"blur_radius", 10}}, inf, "blur_radius", 10},
        {&noise, {{"noise_amount", 40}}, 0.5, "noise_amount", 40},
        {&noise, {{"noise_amount", 40}}, 0.5, "noise_colour", 0},
    };
    for (const Case& c : cases) {
        auto controls = resolve_controls(*c.spec, c.params, c.scale);
        ASSERT_TRUE(controls) << controls.error().message;
        EXPECT_DOUBLE_EQ(controls->get(c.name), c.want) << c.name << " at scale " << c.scale;
        // Controls the caller left out are present too, which is why noise_colour can be read
        // above when only noise_amount was given.
        EXPECT_EQ(controls->values().size(), c.spec->controls.size());
    }
}

TEST(ResolveControls, RefusesANameTheFilterDoesNotDeclare) {
    // The name must match in full: sharpen_radius is declared, radius is not. The message uses the
    // filter's title and lists its controls in table order.
    auto refused = apply_filter("unsharp_mask", uniform(10, 10, {1, 2, 3, 4}), {0, 0, 0, 5}, {{"radius", 1}}, 1);
    ASSERT_FALSE(refused);
    // Reported before the area, which is bad too.
    EXPECT_TRUE(refused.error().is(PixelReason::UnknownControl));
    EXPECT_EQ(
        refused.error().message,
        "'radius' is not a control of Unsharp Mask, which takes sharpen_amount, sharpen_radius, sharpen_threshold");
}

TEST(Controls, AskingForAnUndeclaredNameThrowsInsteadOfAborting) {
    const Controls controls({{"blur_radius", 3}});
    EXPECT_EQ(controls.get("blur_radius"), 3);
    try {
        (void)controls.get("sharpen_radius");
        FAIL() << "no throw";
    } catch (const std::logic_error& e) {
        // The handler also takes classes derived from logic_error, so the text is what proves the
        // throw came from the name check.
        EXPECT_STREQ(e.what(), "'sharpen_radius' is not a control this filter declared");
    }
}

TEST(ApplyFilter, RefusesAnAreaNotInsideThePicture) {
    const Image image = uniform(10, 10, {1, 2, 3, 255});
    // Two empty areas, then ones that run over an edge by a pixel, such as 9 + 2 = 11 in a width
    // of 10. The last two overflow 32 bits: 0xFFFFFFFF + 2 wraps to 1, which a plain sum compared
    // with the width would accept.
    const Rect bad[] = {{0, 0, 0, 5}, {0, 0, 5, 0},  {0, 0, 11, 10},         {9, 0, 2, 1},
                        {0, 9, 1, 2}, {10, 0, 1, 1}, {0xFFFFFFFFu, 0, 2, 1}, {0, 0xFFFFFFF0u, 1, 0x20u}};
    for (const Rect& area : bad) {
        auto r = apply_filter("mosaic", image, area, {}, 1);
        ASSERT_FALSE(r) << area.debug();
        EXPECT_TRUE(r.error().is(PixelReason::AreaOutside));
    }
    EXPECT_EQ(apply_filter("mosaic", image, {0, 0, 0, 5}, {}, 1).error().message,
              "the area Rect { x: 0, y: 0, w: 0, h: 5 } is not inside a 10\u00d710 image");
    // The far edge is exclusive: 9 + 1 = 10 equals the width and is allowed.
    EXPECT_TRUE(apply_filter("mosaic", image, {9, 9, 1, 1}, {}, 1));
    EXPECT_TRUE(apply_filter("mosaic", image, {0, 0, 10, 10}, {}, 1));
}

// Every filter with its defaults and with its controls at their maxima: it
// asks only for its declared controls (an undeclared one throws), writes only
// inside the area, and leaves the source as it was.
TEST(ApplyFilter, EveryFilterWritesOnlyItsAreaWithAnyControls) {
    const Image image = ramps(61, 47);
    // An inner area, the whole picture, the bottom right pixel alone and a full-width strip.
    const Rect areas[] = {{5, 7, 31, 23}, {0, 0, 61, 47}, {60, 46, 1, 1}, {0, 10, 61, 3}};
    for (const Filter* f : offered_filters()) {
        ControlValues maxima, minima;
        for (const ControlSpec& c : f->spec().controls) maxima[std::string(c.name)] = c.max;
        for (const ControlSpec& c : f->spec().controls) minima[std::string(c.name)] = c.min;
        for (const ControlValues* params : {&maxima, &minima}) {
            for (const Rect& area : areas) {
                const PixelBytes before = image.bytes();
                auto out = apply_filter(f->spec().id, image, area, *params, 1);
                ASSERT_TRUE(out) << out.error().message;
                EXPECT_TRUE(testing::same_outside(*out, image, area)) << f->spec().id << " " << area.debug();
                EXPECT_EQ(image.bytes(), before);
            }
        }
        auto defaults = apply_filter(f->spec().id, image, areas[0], {}, 1);
        ASSERT_TRUE(defaults) << f->spec().id;
        // A filter that handed back its input would pass every check above, so the defaults have
        // to change something.
        EXPECT_NE(defaults->bytes(), image.bytes()) << f->spec().id << " changed nothing with its defaults";
    }
}

TEST(ApplyFilter, AUniformPictureStaysUniformUnderEverySmoothingFilter) {
    const Image image = uniform(40, 30, {12, 200, 77, 180});
    for (const char* id : {"gaussian_blur", "unsharp_mask", "mosaic"}) {
        // 0.3 is below the smallest mosaic cell and is clamped to 2, while 60 is larger than the
        // whole picture.
        for (const double size : {0.3, 2.5, 7.0, 60.0}) {
            ControlValues params;
            for (const ControlSpec& c : find_filter(id)->spec().controls) {
                // Only controls that scale, such as blur_radius and mosaic_cell, take the size;
                // the rest keep their defaults.
                if (c.scales) params[std::string(c.name)] = size;
            }
            auto out = apply_filter(id, image, {3, 4, 30, 20}, params, 1);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->bytes(), image.bytes()) << id << " at " << size;
        }
    }
}

}  // namespace
}  // namespace quorvane::pixels
