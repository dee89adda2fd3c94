// quorvane_pixels from the outside: raw RGBA files in, the sized form of the
// result out (width and height as u32 little-endian, then the bytes), a
// refusal as one sentence on standard error with exit 1, a usage error exit 2.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using Pixel = std::array<std::uint8_t, 4>;

// An exit code of -1 means that the program could not be run or ended without a code of its own.
struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;  // standard error without its final line break
};

Outcome pixels(std::vector<std::string> args) {
    args.insert(args.begin(), QV_PIXELS_BIN);
    quorvane::base::CommandOptions options;
    options.timeout = std::chrono::seconds(60);
    auto ran = quorvane::base::run_command(args, options);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
    Outcome o;
    if (!ran) return o;
    o.exit_code = ran->status.code.value_or(-1);
    o.out = ran->stdout_text;
    o.err = ran->stderr_text;
    // Only one line break is taken off, so a refusal that printed a blank line more would not
    // equal its expected sentence.
    if (!o.err.empty() && o.err.back() == '\n') o.err.pop_back();
    return o;
}

// A picture as raw bytes, and the picture a sized result holds.
struct Picture {
    // The bytes hold w * h * 4 values, row after row, four per pixel in the order red, green,
    // blue, alpha. Nothing checks the bounds, so callers must keep x below w and y below h.
    std::uint32_t w = 0, h = 0;
    std::string bytes;

    Pixel at(std::uint32_t x, std::uint32_t y) const {
        // y is widened before the multiplication, so a large picture does not overflow 32 bits. In
        // a picture 10 wide, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
        const std::size_t i = (std::size_t{y} * w + x) * 4;
        // char may be signed; the casts bring a stored 255 back as 255 and not as -1.
        return {static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(bytes[i + 1]),
                static_cast<std::uint8_t>(bytes[i + 2]), static_cast<std::uint8_t>(bytes[i + 3])};
    }
    void set(std::uint32_t x, std::uint32_t y, Pixel p) {
        for (int c = 0; c < 4; ++c) bytes[(std::size_t{y} * w + x) * 4 + c] = static_cast<char>(p[c]);
    }
    std::string size() const { return std::to_string(w) + "x" + std::to_string(h); }
};

// Neighbouring pixels differ, so a filter that moves or mixes them shows. Red and green repeat
// after 64 pixels (64 * 4 wraps to 0), and every pixel is opaque.
Picture gradient(std::uint32_t w, std::uint32_t h) {
    Picture p{w, h, std::string(std::size_t{w} * h * 4, '\0')};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            p.set(x, y,
                  {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                   static_cast<std::uint8_t>((x * y) % 256), 255});
        }
    }
    return p;
}

// Reads little-endian by starting at the highest byte: 00 02 00 00 becomes 512. The caller must
// make sure that four bytes follow from i.
std::uint32_t u32_at(const std::string& s, std::size_t i) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(s[i + k]);
    return v;
}

Picture sized(const std::string& file_bytes) {
    EXPECT_GE(file_bytes.size(), 8u);
    // The early return is needed because substr(8) throws on a shorter text. The length of the
    // pixel part is not compared with the size here; filter does that.
    if (file_bytes.size() < 8) return {};
    return {u32_at(file_bytes, 0), u32_at(file_bytes, 4), file_bytes.substr(8)};
}

class Pixels : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;

    // With the default name a later call overwrites the earlier input, which is fine as each run
    // has ended before the next begins.
    std::string put(const Picture& p, const std::string& name = "in.raw") { return dir.write(name, p.bytes).string(); }

    // Runs a filter over `area` and gives the resulting picture.
    Picture filter(const Picture& p, const std::string& id, const std::string& area, const std::string& params = "",
                   const std::string& out_name = "out.bin", const std::string& scale = "") {
        std::vector<std::string> args = {
            "filter",   "--size", p.size(), "--in", put(p), "--out", (dir / out_name).string(),
            "--filter", id,       "--area", area};
        if (!params.empty()) args.insert(args.end(), {"--params", params});
        if (!scale.empty()) args.insert(args.end(), {"--scale", scale});
        const Outcome o = pixels(args);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        const std::string bytes = dir.read(out_name);
        // The result holds the whole picture behind its 8-byte header, not just the filtered area,
        // so its pixels can be compared with the input at the same coordinates.
        EXPECT_EQ(bytes.size(), 8 + p.bytes.size());
        return sized(bytes);
    }
};

TEST_F(Pixels, RefusalsArePrintedAsTheirSentenceAlone) {
    // Twelve bytes are three RGBA pixels, while 2x2 needs 2 * 2 * 4 = 16.
    const std::string twelve = dir.write("twelve.raw", std::string(12, '\0')).string();
    const std::string hundred = put(gradient(10, 10));
    const std::string out = (dir / "out.bin").string();
    struct Case {
        std::vector<std::string> args;
        std::string sentence;
    };
    // The "0x5" row has the wrong number of bytes as well, yet the sentence speaks of the size, so
    // the size has to be checked first. Filter names are case-sensitive, an unknown control is
    // answered with the list of those the filter takes, and an area without width is refused
    // rather than treated as nothing to do.
    const Case cases[] = {
        {{"--size", "2x2", "--in", twelve, "--filter", "gaussian_blur", "--area", "0,0,1,1"},
         "2\u00d72 RGBA is 16 bytes, not 12"},
        {{"--size", "0x5", "--in", twelve, "--filter", "gaussian_blur", "--area", "0,0,1,1"},
         "an image needs a width and a height above 0"},
        {{"--size", "10x10", "--in", hundred, "--filter", "Gaussian_Blur", "--area", "0,0,1,1"},
         "there is no filter called 'Gaussian_Blur'"},
        {{"--size", "10x10", "--in", hundred, "--filter", "unsharp_mask", "--area", "0,0,1,1", "--params",
          R"({"radius":1})"},
         "'radius' is not a control of Unsharp Mask, which takes sharpen_amount, sharpen_radius, sharpen_threshold"},
        {{"--size", "10x10", "--in", hundred, "--filter", "mosaic", "--area", "0,0,0,5"},
         "the area Rect { x: 0, y: 0, w: 0, h: 5 } is not inside a 10\u00d710 image"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"filter", "--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = pixels(args);
        EXPECT_EQ(o.exit_code, 1) << c.sentence;
        // Compared in full, so no prefix, usage text or second line may stand beside the sentence.
        EXPECT_EQ(o.err, c.sentence);
    }
}

// These command lines cannot be understood at all, in contrast to the refusals above, which are
// well formed but ask for something impossible. Among them are a size without its height, an area
// of three numbers, parameters that are no object or hold a word for a number, and a proxy call
// without its edge.
TEST_F(Pixels, UsageErrorsExitTwo) {
    const std::string in = put(gradient(4, 4));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"filter", "--size", "4x", "--in", in, "--out", "o", "--filter", "mosaic", "--area", "0,0,1,1"},
             {"filter", "--size", "4x4", "--in", in, "--out", "o", "--filter", "mosaic", "--area", "0,0,1"},
             {"filter", "--size", "4x4", "--in", in, "--out", "o", "--filter", "mosaic", "--area", "0,0,1,1",
              "--params", "[1]"},
             {"filter", "--size", "4x4", "--in", in, "--out", "o", "--filter", "mosaic", "--area", "0,0,1,1",
              "--params", R"({"mosaic_cell":"big"})"},
             {"proxy", "--size", "4x4", "--in", in, "--out", "o"},
             {"frobnicate"}}) {
        // The empty command line is one of the cases, so args[0] may be read only after the check
        // for emptiness.
        EXPECT_EQ(pixels(args).exit_code, 2) << (args.empty() ? "" : args[0]);
    }
}

TEST_F(Pixels, AnOverflowingParameterIsNamedAndAMissingOutFolderIsMade) {
    const std::string in = put(gradient(4, 4));
    // 1e999 is correct JSON syntax but lies beyond the range of a double, which ends near 1.8e308.
    // It has to be turned down with its own text in the message, not taken as infinity.
    const Outcome huge = pixels({"filter", "--size", "4x4", "--in", in, "--out", (dir / "o").string(), "--filter",
                                 "gaussian_blur", "--area", "0,0,4,4", "--params", R"({"blur_radius":1e999})"});
    EXPECT_EQ(huge.exit_code, 2);
    EXPECT_NE(huge.err.find("1e999"), std::string::npos) << huge.err;

    // Neither "new" nor "deeper" exists yet, so the program has to make both levels.
    const std::string nested = (dir / "new" / "deeper" / "out.bin").string();
    const Outcome made = pixels(
        {"filter", "--size", "4x4", "--in", in, "--out", nested, "--filter", "gaussian_blur", "--area", "0,0,4,4"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    // 8 bytes of header and 4 * 4 * 4 = 64 bytes of pixels.
    EXPECT_EQ(dir.read("new/deeper/out.bin").size(), 8u + 64u);
}

TEST_F(Pixels, GaussianBlurWritesOnlyItsAreaAndFillsTransparencyWithPureColour) {
    Picture p = gradient(64, 64);
    const Picture out = filter(p, "gaussian_blur", "16,16,32,32", R"({"blur_radius":3})");
    EXPECT_EQ(out.w, 64u);
    EXPECT_EQ(out.h, 64u);
    int changed = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // The area starts at 16 and is 32 wide, so it covers 16 to 47 in both directions; 48
            // is already outside.
            const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
            if (!inside) {
                ASSERT_EQ(out.at(x, y), p.at(x, y)) << x << "," << y;
            }
            changed += inside && out.at(x, y) != p.at(x, y);
        }
    }
    // The area has 32 * 32 = 1024 pixels. The bound leaves room for those whose blurred colour
    // happens to equal the old one.
    EXPECT_GT(changed, 500);

    // Opaque red on the left, a fully transparent area (hiding blue) on the right.
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) p.set(x, y, x < 32 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 255, 0});
    }
    const Picture red = filter(p, "gaussian_blur", "32,0,32,64", R"({"blur_radius":2})");
    // The first column of the area touches the red half. Its alpha lies between the two sides, but
    // its colour must be pure red: the blue hidden under alpha 0 must not bleed in.
    const Pixel near = red.at(32, 30);
    EXPECT_EQ(near[0], 255);
    EXPECT_EQ(near[1], 0);
    EXPECT_EQ(near[2], 0);
    EXPECT_GT(near[3], 0);
    EXPECT_LT(near[3], 255);
    // This pixel is 31 columns away from the red, out of the blur's reach. It comes out as all
    // zeros, so the hidden blue is not kept either.
    EXPECT_EQ(red.at(63, 30), (Pixel{0, 0, 0, 0}));
}

TEST_F(Pixels, AddNoiseDependsOnlyOnEachPixelsPlace) {
    const Picture p = gradient(40, 30);
    const std::string params = R"({"noise_amount":20,"noise_colour":50})";
    const Picture once = filter(p, "add_noise", "5,5,10,10", params, "a.bin");
    const Picture twice = filter(p, "add_noise", "5,5,10,10", params, "b.bin");
    // Two runs with the same input must agree to the byte, so the noise cannot come from a clock
    // or a fresh seed. The next check rules out a filter that does nothing.
    EXPECT_EQ(once.bytes, twice.bytes);
    EXPECT_NE(once.bytes, p.bytes);
    // The same pixels are now filtered as part of a larger area. Noise counted from the area's
    // corner, or drawn in sequence, would shift and differ here.
    const Picture larger = filter(p, "add_noise", "0,0,40,30", params, "c.bin");
    for (std::uint32_t y = 5; y < 15; ++y) {
        for (std::uint32_t x = 5; x < 15; ++x) EXPECT_EQ(larger.at(x, y), once.at(x, y)) << x << "," << y;
    }
}

TEST_F(Pixels, MosaicTilesAreCutAtTheAreasEdge) {
    const Picture p = gradient(30, 30);
    const Picture out = filter(p, "mosaic", "0,0,25,25", R"({"mosaic_cell":10})");
    // Tile runs along the top row and down the first column: 10, 10, 5.
    for (const bool across : {true, false}) {
        // Starts with one run for pixel 0 and then lengthens it or opens a new one, depending on
        // whether the pixel equals the one before. This counts tiles correctly only because
        // neighbouring tiles of the gradient have different colours.
        std::vector<int> runs = {1};
        for (std::uint32_t i = 1; i < 25; ++i) {
            const Pixel here = across ? out.at(i, 0) : out.at(0, i);
            const Pixel before = across ? out.at(i - 1, 0) : out.at(0, i - 1);
            if (here == before)
                ++runs.back();
            else
                runs.push_back(1);
        }
        EXPECT_EQ(runs, (std::vector<int>{10, 10, 5})) << (across ? "across" : "down");
    }
    // The area ends at 24, so the last tile is cut to 5 pixels and pixel 25 keeps its colour.
    EXPECT_EQ(out.at(25, 0), p.at(25, 0));
}

Picture filled(std::uint32_t w, std::uint32_t h, Pixel colour) {
    Picture p{w, h, std::string(std::size_t{w} * h * 4, '\0')};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) p.set(x, y, colour);
    }
    return p;
}

TEST_F(Pixels, EmbossLightsTheSideFacingTheLight) {
    const Picture flat = filled(16, 16, {40, 90, 200, 255});
    const Picture grey = filter(flat, "emboss", "2,2,12,12");
    // A flat surface has no slope to light, so it turns middle grey whatever its colour was, and
    // its alpha is kept.
    EXPECT_EQ(grey.at(8, 8), (Pixel{128, 128, 128, 255}));
    EXPECT_EQ(grey.at(0, 0), flat.at(0, 0));
    // A white line in column 10 gives two slopes. With angle 0 and height 3 they show three pixels
    // to each side: column 13 comes out white and column 7 black.
    Picture line = filled(21, 7, {0, 0, 0, 255});
    for (std::uint32_t y = 0; y < 7; ++y) line.set(10, y, {255, 255, 255, 255});
    const Picture lit = filter(line, "emboss", "0,0,21,7", R"({"emboss_angle":0,"emboss_height":3})");
    EXPECT_EQ(lit.at(13, 3), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(lit.at(7, 3), (Pixel{0, 0, 0, 255}));
}

TEST_F(Pixels, LensBlur) {
    const Picture image = gradient(24, 24);
    // A radius of 1 at scale 0.4 is too small to blur anything, so the picture must come back byte
    // for byte.
    EXPECT_EQ(filter(image, "lens_blur", "2,2,20,20", R"({"lens_radius":1})", "small.bin", "0.4").bytes, image.bytes);
    const Picture flat = filled(24, 24, {200, 120, 33, 255});
    const Picture soft = filter(flat, "lens_blur", "0,0,24,24", R"({"lens_radius":6})", "flat.bin");
    for (std::uint32_t y = 0; y < 24; ++y) {
        for (std::uint32_t x = 0; x < 24; ++x) {
            // Averaging equal colours may be off by one through rounding, but no more, and the
            // edges must not darken. The bytes are promoted to int, so the difference can be
            // negative before abs.
            for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(soft.at(x, y)[c] - flat.at(x, y)[c]), 1);
        }
    }
    Picture dot = filled(21, 21, {0, 0, 0, 255});
    dot.set(10, 10, {255, 255, 255, 255});
    const Picture plain = filter(dot, "lens_blur", "0,0,21,21", R"({"lens_radius":4})", "plain.bin");
    const Picture bloom = filter(dot, "lens_blur", "0,0,21,21",
                                 R"({"lens_radius":4,"lens_brightness":100,"lens_threshold":255})", "bloom.bin");
    // The pixel lies two columns from the dot, within the radius of 4. The plain blur has to reach
    // it, and brightening the highlights has to make it lighter still.
    EXPECT_GT(bloom.at(12, 10)[0], plain.at(12, 10)[0]);
    EXPECT_GT(plain.at(12, 10)[0], 0);
}

TEST_F(Pixels, MotionBlurAveragesAlongTheStreak) {
    const Picture image = gradient(20, 6);
    // A streak of one pixel covers only the pixel itself, so nothing may change.
    EXPECT_EQ(filter(image, "motion_blur", "0,0,20,6", R"({"motion_distance":1,"motion_angle":0})").bytes, image.bytes);
    const Picture out = filter(image, "motion_blur", "0,0,20,6", R"({"motion_distance":3,"motion_angle":0})");
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 20; ++x) {
            for (int c = 0; c < 3; ++c) {
                // A streak of 3 at angle 0 takes the left neighbour, the pixel and the right
                // neighbour; past the edge, the edge pixel is taken again. In column 19, red gives
                // 72 + 76 + 76 = 224, and (224 * 2 + 3) / 6 = 75.
                const int sum =
                    image.at(x == 0 ? 0 : x - 1, y)[c] + image.at(x, y)[c] + image.at(x == 19 ? 19 : x + 1, y)[c];
                ASSERT_EQ(out.at(x, y)[c], (sum * 2 + 3) / 6) << x << "," << y;  // the mean, rounded half up
            }
        }
    }
}

// A slanted streak over a wide area is worked in bands: the pixels are the
// same wherever an area starts and ends, and the memory stays small.
TEST_F(Pixels, SlantedMotionBlurIsTheSameInEveryBandAndStaysSmall) {
    const Picture image = gradient(700, 30);
    const std::string params = R"({"motion_distance":40,"motion_angle":35})";
    const Picture whole = filter(image, "motion_blur", "0,0,700,30", params, "whole.bin");
    // The starts include 0, both sides of 256, one just under 512 and 600, whose area ends exactly
    // at the right edge. A result that depended on where the area begins would differ from the
    // whole picture in at least part of these.
    for (std::uint32_t x0 : {0u, 137u, 255u, 256u, 511u, 600u}) {
        const Picture part = filter(image, "motion_blur", std::to_string(x0) + ",3,100,20", params, "part.bin");
        for (std::uint32_t y = 3; y < 23; ++y)
            for (std::uint32_t x = x0; x < std::min(700u, x0 + 100); ++x)
                ASSERT_EQ(part.at(x, y), whole.at(x, y)) << x << "," << y;
    }

    const Picture wide = gradient(16000, 8);
    filter(wide, "motion_blur", "0,0,16000,8", R"({"motion_distance":60,"motion_angle":45})", "wide.bin");
    // Linux gives ru_maxrss in KiB, as the peak of the largest child waited for so far, not as a
    // sum. Earlier runs of this test process count as well, so the limit of 200 MiB holds for them
    // too.
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 200 * 1024) << "KiB at most";
    // One row with a slanted streak reaches above and below the picture almost everywhere. It runs
    // after the measurement, so only its success and output size are checked, inside filter.
    const Picture line = gradient(100000, 1);
    filter(line, "motion_blur", "0,0,100000,1", R"({"motion_distance":30,"motion_angle":45})", "line.bin");
}

TEST_F(Pixels, TwirlKeepsEverythingOutsideItsEllipse) {
    const Picture image = gradient(40, 40);
    EXPECT_EQ(filter(image, "twirl", "5,5,31,31", R"({"twirl_angle":0})").bytes, image.bytes);
    const Picture out = filter(image, "twirl", "5,5,31,31", R"({"twirl_angle":300})");
    EXPECT_NE(out.bytes, image.bytes);
    // The first four points are the corners of the area, which runs from 5 to 35: inside the
    // rectangle but outside the ellipse. The other three lie outside the area altogether.
    for (const auto& [x, y] : {std::pair{5u, 5u}, std::pair{35u, 5u}, std::pair{5u, 35u}, std::pair{35u, 35u},
                               std::pair{0u, 0u}, std::pair{39u, 20u}, std::pair{20u, 4u}}) {
        EXPECT_EQ(out.at(x, y), image.at(x, y)) << x << "," << y;
    }
    // The centre of the area, 5 + 15 = 20, is the point the twirl turns around, so it stays where
    // it is.
    EXPECT_EQ(out.at(20, 20), image.at(20, 20));
}

TEST_F(Pixels, ProxyFitsTheLongerSide) {
    struct Case {
        std::uint32_t w, h, out_w, out_h;
    };
    // 2000x1000 shrinks by 512 / 2000, which makes the height 256. For 4000x1 the height would be
    // 0.128 and is held at 1. 300x200 already fits within the edge and is not enlarged.
    for (const Case c : {Case{2000, 1000, 512, 256}, Case{4000, 1, 512, 1}, Case{300, 200, 300, 200}}) {
        Picture p{c.w, c.h, std::string(std::size_t{c.w} * c.h * 4, '\x80')};
        // One pixel differs from the even fill, so the comparison for the picture that keeps its
        // size would notice moved pixels.
        p.set(c.w - 1, 0, {1, 2, 3, 4});
        const Outcome o = pixels(
            {"proxy", "--size", p.size(), "--in", put(p), "--edge", "512", "--out", (dir / "proxy.bin").string()});
        ASSERT_EQ(o.exit_code, 0) << o.err;
        const Picture out = sized(dir.read("proxy.bin"));
        EXPECT_EQ(out.w, c.out_w);
        EXPECT_EQ(out.h, c.out_h);
        if (c.w == c.out_w) {
            EXPECT_EQ(out.bytes, p.bytes);
        }
    }
}

TEST_F(Pixels, ScaledAndTable) {
    // Half of x = 200 is 100, beyond a picture 50 wide, so the area is pulled back to the last
    // column, 49, with a width of 1. The height needs no such change: 10 * 0.5 = 5.
    EXPECT_EQ(pixels({"scaled", "--area", "200,0,10,10", "--factor", "0.5", "--size", "50x50"}).out, "49 0 1 5\n");
    // A picture without width has no pixel an area could be moved to, so the answer is a word
    // instead of four numbers.
    EXPECT_EQ(pixels({"scaled", "--area", "3,3,1,1", "--factor", "0.5", "--size", "0x50"}).out, "nothing\n");
    const Outcome table = pixels({"table"});
    ASSERT_EQ(table.exit_code, 0);
    const auto specs = nlohmann::json::parse(table.out);
    ASSERT_EQ(specs.size(), 8u);
    std::string ids;
    for (const auto& s : specs) ids += s.at("id").get<std::string>() + " ";
    // The order is fixed as well as the names, and the checks below rely on it: index 7 is mosaic.
    EXPECT_EQ(ids, "lens_blur motion_blur unsharp_mask add_noise twirl emboss gaussian_blur mosaic ");
    EXPECT_EQ(specs[7].at("controls")[0].at("label"), "Cell size");
    // The space in front is part of the unit.
    EXPECT_EQ(specs[7].at("controls")[0].at("unit"), " px");
}

}  // namespace
