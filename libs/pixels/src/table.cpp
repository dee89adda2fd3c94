// The filter table: the eight filters with their controls, in table order.
// Every text here reaches the page as written; keep them verbatim.
#include "table.hpp"

namespace quorvane::pixels {

namespace {

// Each entry here and in the arrays below gives key, label, unit, help text, minimum, maximum,
// step, default and two flags; the first flag is true on exactly the controls measured in pixels.
// With Brightness at its default of 0 the Threshold has no effect, because highlights then get no
// extra weight. A radius of 1 can still end up under half a pixel once a scale is applied, and the
// filter then leaves the area as it is.
constexpr ControlSpec k_lens_blur_controls[] = {
    {"lens_radius", "Radius", " px",
     "Lens Blur: the radius of the disc every pixel is spread over, in pixels, 1 to 100 — the size of a bokeh ball. 3 to 8 is a soft background, 15 to 40 a portrait lens wide open, 60 and up a dream.",
     1.0, 100.0, 0.5, 10.0, true, true},
    {"lens_brightness", "Brightness", "%",
     "Lens Blur: how much more light the highlights count, 0 to 100 %. 0 blurs evenly; 30 to 70 makes the pixels at or above Threshold bloom into bright bokeh; 100 counts them thirteen times.",
     0.0, 100.0, 1.0, 0.0, false, false},
    {"lens_threshold", "Threshold", " levels",
     "Lens Blur: how bright a pixel must be (0 to 255 levels) to count as a highlight. 255 only pure white, 230 to 250 the glints of a photo, lower takes in more of the picture.",
     0.0, 255.0, 1.0, 255.0, false, false},
};

// Half a turn of angles is enough because the streak runs both ways from its pixel: -90 and 90
// name the same vertical line. At the minimum distance of 1 the streak is the pixel alone.
constexpr ControlSpec k_motion_blur_controls[] = {
    {"motion_angle", "Angle", "°",
     "Motion Blur: the direction of the movement, in degrees, -90 to 90; 0 along the picture (left-right), 90 up and down, 45 rising to the right.",
     -90.0, 90.0, 1.0, 0.0, false, false},
    {"motion_distance", "Distance", " px",
     "Motion Blur: how long the streak is, in pixels, 1 to 1000. 5 to 15 is a hand's shake, 30 to 100 a passing car, 200 and up speed lines.",
     1.0, 1000.0, 1.0, 20.0, true, true},
};

// The radius is a Gaussian one with the same range as blur_radius, so the two maximums belong with
// the same number, 750, in the entries of k_specs. Only the defaults differ: 1 here for fine
// detail, 5 for the plain blur.
constexpr ControlSpec k_unsharp_mask_controls[] = {
    {"sharpen_amount", "Amount", "%",
     "Unsharp Mask: how hard an edge is pushed, 1 to 500 %. 50 to 150 sharpens a photo; above 200 the rims show as halos.",
     1.0, 500.0, 1.0, 100.0, false, false},
    {"sharpen_radius", "Radius", " px",
     "Unsharp Mask: the blur the picture is compared with, in pixels, 0.1 to 250 — how wide the light and dark rims are. 0.5 to 2 sharpens detail, 20 to 60 at a low amount adds local contrast (a 'clarity').",
     0.1, 250.0, 0.1, 1.0, true, true},
    {"sharpen_threshold", "Threshold", " levels",
     "Unsharp Mask: how many levels (0 to 255) a pixel must already differ from its blurred surroundings before it is sharpened. 0 sharpens everything; 3 to 10 spares skin and the grain of a sky.",
     0.0, 255.0, 1.0, 0.0, false, false},
};

// The amount is a share of 255 levels: the default 10 means a standard deviation of 25.5 levels,
// the minimum 0.1 about a quarter of a level. Neither control is a length, so both have the first
// flag false.
constexpr ControlSpec k_add_noise_controls[] = {
    {"noise_amount", "Amount", "%",
     "Add Noise: how strong the grain is, 0.1 to 100 % — its spread (standard deviation) as a share of the full 255 levels. 1 to 3 hides banding, 5 to 15 is film grain, 30 and up is static.",
     0.1, 100.0, 0.1, 10.0, false, true},
    {"noise_colour", "Colour", "%",
     "Add Noise: how coloured the grain is, 0 to 100 %. 0 is grey grain (red, green and blue move together, Photoshop's Monochromatic); 100 lets each channel move on its own (coloured speckle).",
     0.0, 100.0, 1.0, 0.0, false, false},
};

constexpr ControlSpec k_twirl_controls[] = {
    {"twirl_angle", "Angle", "°",
     "Twirl: how far the centre turns, in degrees, -999 to 999; above 0 clockwise, below anticlockwise. 50 is a gentle swirl, 300 and up a whirlpool.",
     -999.0, 999.0, 1.0, 50.0, false, false},
};

// The angle covers a whole turn, as light from the left and from the right give opposite reliefs;
// -180 and 180 are the same direction. The step of 1 on Height is not a grid for the filter
// itself: a height of 2.5 is used as given and samples halfway between pixels.
constexpr ControlSpec k_emboss_controls[] = {
    {"emboss_angle", "Angle", "°",
     "Emboss: where the light comes from, in degrees, -180 to 180; 0 from the right, 90 from above, 135 (the usual) from the upper left.",
     -180.0, 180.0, 1.0, 135.0, false, false},
    {"emboss_height", "Height", " px",
     "Emboss: how far the relief is raised, in pixels, 1 to 100 — the width of the light and dark lines. 2 to 4 is a fine relief, 10 and up a chunky one.",
     1.0, 100.0, 1.0, 3.0, true, true},
    {"emboss_amount", "Amount", "%",
     "Emboss: how hard the relief is lit, 1 to 500 %. At 100 a hard black-to-white edge spans the whole grey range; below it the relief is softer, above it more edges reach full white and black.",
     1.0, 500.0, 1.0, 100.0, false, false},
};

// The minimum of 0.1 is also the smallest radius the filter works with: 0.1 at scale 0.2 becomes
// 0.02 and leaves the area untouched.
constexpr ControlSpec k_gaussian_blur_controls[] = {
    {"blur_radius", "Radius", " px",
     "Gaussian Blur: how wide the bell is, in pixels (its standard deviation), 0.1 to 250; a pixel reads about three times that each way. 1 to 3 smooths grain, 5 to 20 softens a face, 50 and up melts the picture into colour.",
     0.1, 250.0, 0.1, 5.0, true, true},
};

// Two is the smallest side that merges pixels, since a tile of one pixel would be that pixel's own
// colour.
constexpr ControlSpec k_mosaic_controls[] = {
    {"mosaic_cell", "Cell size", " px",
     "Mosaic: the side of a tile, in pixels, 2 to 200. 4 to 8 keeps a face recognisable, 16 and up hides it, 50 and up is colour blocks.",
     2.0, 200.0, 1.0, 10.0, true, true},
};

// Each entry is id, label, group, help text, its control array and a number. The id is the key
// table_spec looks up for a TableFilter, so it has to match the filter's own id exactly. The 750
// of the two Gaussian entries equals the reach Blur1D reports at their largest radius, 3 · 250; a
// higher maximum there calls for a new number here. The control arrays have to stand above this
// table because it names them.
constexpr FilterSpec k_specs[] = {
    {"lens_blur", "Lens Blur", "Blur",
     "Blurs as a camera lens out of focus does: every pixel spread evenly over a disc, in light rather than in paint, so a point of light becomes a round bokeh ball with a crisp rim. Specular highlights (Brightness, Threshold) make the brightest pixels count more light, so glints and lamps bloom.",
     k_lens_blur_controls, 101},
    {"motion_blur", "Motion Blur", "Blur",
     "Streaks the picture as if it moved while the shutter was open: every pixel becomes the mean of a straight line through it, Distance long, at Angle. The streak runs both ways from each pixel.",
     k_motion_blur_controls, 501},
    {"unsharp_mask", "Unsharp Mask", "Sharpen",
     "Sharpens: every pixel is pushed away from a blurred copy of itself, so an edge gets a light rim on its light side and a dark one on its dark side. Radius sets how wide the rims are, Amount how strong, Threshold leaves alone what is already smooth (grain, skin, sky).",
     k_unsharp_mask_controls, 750},
    {"add_noise", "Add Noise", "Noise",
     "Lays grain over the picture: each pixel's colour moves by a random amount from a bell curve. Amount is how strong the grain is, Colour how much of it is coloured speckle rather than grey grain. The same pixel always gets the same grain.",
     k_add_noise_controls, 0},
    {"twirl", "Twirl", "Distort",
     "Swirls the picture round the middle of the selection (or of the layer): most at the centre, not at all at the edge of the oval that fits inside it.",
     k_twirl_controls, 0},
    {"emboss", "Emboss", "Stylize",
     "Raises the picture into a relief in grey, lit from one side: flat areas go mid-grey, an edge becomes a light line facing the light and a dark line behind, tinted by the edge's own colour.",
     k_emboss_controls, 101},
    {"gaussian_blur", "Gaussian Blur", "Blur",
     "Softens the picture: every pixel becomes a weighted mean of its neighbours, the nearest weighing most, falling off like a bell — a lens out of focus. Inside a selection the edge takes its neighbours from outside it, so the blur runs on past the edge, not into a frame.",
     k_gaussian_blur_controls, 750},
    {"mosaic", "Mosaic", "Pixelate",
     "Turns the picture into square tiles, each the one colour of the pixels under it — the old video-game look, and the way a face or a number plate is hidden. The tiles start at the top-left of the selection (or of the layer).",
     k_mosaic_controls, 0},
};

}  // namespace

// The span views a constant array with static storage, so nothing is copied and callers may keep
// it, or references into it, for the life of the program.
std::span<const FilterSpec> filter_specs() { return k_specs; }

}  // namespace quorvane::pixels
