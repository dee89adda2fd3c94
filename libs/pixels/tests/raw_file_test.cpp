// Raw files in, sized results out: the same bytes as apply_filter whichever
// way a filter is run (in place on the mapped files, in bands, or through an
// Image), and the refusals in apply_filter's order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "pictures.hpp"
#include "quorvane/pixels/filter_table.hpp"
#include "quorvane/pixels/raw_file.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::pixels {
namespace {

using testing::run;
using testing::speckled;

std::string raw(const Image& image) {
    return std::string(reinterpret_cast<const char*>(image.data()), image.bytes().size());
}

std::string sized(const Image& image) {
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>(image.width() >> (8 * i));
        out[4 + i] = static_cast<char>(image.height() >> (8 * i));
    }
    return out + raw(image);
}

class RawFile : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;

    RawPicture put(const Image& image, const std::string& name = "in.raw") {
        return {dir.write(name, raw(image)), image.width(), image.height()};
    }

    // The file's result beside apply_filter's, as sized bytes.
    void expect_same(const Image& image, const char* id, const Rect& area, const ControlValues& params,
                     double scale = 1) {
        const RawPicture in = put(image);
        const auto done = filter_raw_file(in, dir / "out.bin", id, area, params, scale);
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_TRUE(dir.read("out.bin") == sized(run(id, image, area, params, scale)))
            << id << " " << image.width() << "x" << image.height() << " " << area.debug();
    }
};

TEST_F(RawFile, EveryFilterGivesApplyFiltersBytes) {
    const Image image = speckled(67, 45);
    for (const FilterSpec& spec : filter_specs()) {
        expect_same(image, spec.id.data(), {0, 0, 67, 45}, {});
        expect_same(image, spec.id.data(), {9, 4, 40, 30}, {});
    }
}

TEST_F(RawFile, BlurInPlaceMatchesAtAnyAreaRadiusAndScale) {
    const Image image = speckled(150, 97);
    for (const double radius : {0.1, 1.3, 3.0, 5.0, 20.0, 250.0}) {
        for (const Rect area : {Rect{0, 0, 150, 97}, Rect{0, 0, 1, 1}, Rect{21, 13, 100, 60}, Rect{140, 90, 10, 7}}) {
            expect_same(image, "gaussian_blur", area, {{"blur_radius", radius}});
        }
    }
    // Scaled below the floor the area keeps its pixels.
    expect_same(image, "gaussian_blur", {10, 10, 50, 50}, {{"blur_radius", 0.1}}, 0.2);
    expect_same(speckled(1, 40), "gaussian_blur", {0, 0, 1, 40}, {{"blur_radius", 5}});
    expect_same(speckled(40, 1), "gaussian_blur", {0, 0, 40, 1}, {{"blur_radius", 5}});
}

TEST_F(RawFile, BlursOfAPictureTallerThanABandMatch) {
    // 20,000 pixels wide makes bands of about 200 rows: two of them here, the
    // source read twice by the recursive form and its pages given back.
    const Image image = speckled(20000, 300);
    for (const double radius : {1.3, 5.0}) {
        for (const Rect area : {Rect{0, 0, 20000, 300}, Rect{7, 190, 19000, 100}}) {
            expect_same(image, "gaussian_blur", area, {{"blur_radius", radius}});
            expect_same(image, "unsharp_mask", area,
                        {{"sharpen_radius", radius}, {"sharpen_amount", 250}, {"sharpen_threshold", 3}});
        }
    }
    expect_same(image, "unsharp_mask", {0, 0, 20000, 300}, {{"sharpen_radius", 0.1}}, 0.1);
}

TEST_F(RawFile, MotionBlurInBandsMatchesAtEverySlant) {
    // 600 rows make several bands whichever way the streaks run; a long
    // streak at a slant reads far beyond its band.
    const Image image = speckled(300, 600);
    for (const double angle : {0.0, 30.0, -60.0, 90.0, 135.0, -170.0}) {
        for (const Rect area : {Rect{0, 0, 300, 600}, Rect{13, 70, 250, 400}}) {
            expect_same(image, "motion_blur", area, {{"motion_angle", angle}, {"motion_distance", 25}});
        }
    }
    expect_same(image, "motion_blur", {0, 0, 300, 600}, {{"motion_angle", 40}, {"motion_distance", 400}});
    expect_same(image, "motion_blur", {5, 5, 20, 20}, {{"motion_angle", 40}, {"motion_distance", 0.01}});
}

TEST_F(RawFile, RowFiltersInBandsMatch) {
    // Bands of 64 rows at this width; a lens wider than a band reads several,
    // mosaic tiles taller than a band are shared by several, and the twirl
    // reads anywhere in its area.
    const Image image = speckled(300, 600);
    for (const Rect area : {Rect{0, 0, 300, 600}, Rect{13, 70, 250, 400}}) {
        for (const double radius : {0.2, 3.5, 10.0, 90.0}) {
            expect_same(image, "lens_blur", area, {{"lens_radius", radius}, {"lens_brightness", 40}});
        }
        expect_same(image, "add_noise", area, {{"noise_amount", 30}, {"noise_colour", 60}});
        for (const double cell : {1.0, 7.3, 100.0, 250.0}) expect_same(image, "mosaic", area, {{"mosaic_cell", cell}});
        for (const double angle : {0.0, 50.0, -720.0}) expect_same(image, "twirl", area, {{"twirl_angle", angle}});
    }
}

TEST_F(RawFile, EmbossInBandsMatchesWhateverTheBandsAndTheReach) {
    struct Case {
        std::uint32_t w, h;
        Rect area;
        double angle, height;
    };
    // Tall pictures give many bands (64 rows each at these widths), wide ones a
    // few short bands; heights beyond a band make bands read several others.
    const Case cases[] = {
        {37, 900, {0, 0, 37, 900}, 135, 3},   {37, 900, {3, 100, 30, 700}, 135, 3},
        {37, 900, {0, 0, 37, 900}, 90, 100},  {37, 900, {0, 0, 37, 900}, -60, 70.5},
        {3000, 40, {0, 0, 3000, 40}, 135, 3}, {3000, 40, {1000, 5, 1500, 30}, 20, 2.5},
        {5, 5, {0, 0, 5, 5}, 135, 3},         {1, 300, {0, 0, 1, 300}, 45, 10},
    };
    for (const Case& c : cases) {
        expect_same(speckled(c.w, c.h), "emboss", c.area,
                    {{"emboss_angle", c.angle}, {"emboss_height", c.height}, {"emboss_amount", 100}});
    }
}

TEST_F(RawFile, ReadAndWriteGiveThePictureAndItsSizedForm) {
    const Image image = speckled(31, 17);
    const auto read = read_raw_file(put(image));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->bytes(), image.bytes());
    ASSERT_TRUE(write_sized_file(dir / "new" / "deeper" / "out.bin", image));
    EXPECT_TRUE(dir.read("new/deeper/out.bin") == sized(image));
}

TEST_F(RawFile, AnInputThatIsNoRegularFileIsReadWhole) {
    const Image image = speckled(23, 19);
    const std::filesystem::path fifo = dir / "pipe.raw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = raw(image);
    // The writer's open waits until the filter opens the pipe for reading.
    bool written = false;
    std::thread writer([&] {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f != nullptr) std::fclose(f);
    });
    const ControlValues params = {{"blur_radius", 2}};
    const auto done = filter_raw_file({fifo, 23, 19}, dir / "out.bin", "gaussian_blur", {0, 0, 23, 19}, params, 1);
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(dir.read("out.bin") == sized(run("gaussian_blur", image, {0, 0, 23, 19}, params)));
}

TEST_F(RawFile, RefusalsComeInApplyFiltersOrderAndLeaveTheOldResult) {
    const RawPicture in = put(speckled(10, 10));
    const std::filesystem::path out = dir.write("out.bin", "old");
    struct Case {
        RawPicture in;
        const char* filter;
        Rect area;
        ControlValues params;
        std::string sentence;
    };
    const RawPicture missing{dir / "missing.raw", 10, 10};
    const Case cases[] = {
        {{in.path, 0, 10}, "nothing", {0, 0, 0, 0}, {}, "an image needs a width and a height above 0"},
        {{in.path, 2, 2}, "nothing", {0, 0, 0, 0}, {}, "2\u00d72 RGBA is 16 bytes, not 400"},
        {in, "Gaussian_Blur", {0, 0, 1, 1}, {}, "there is no filter called 'Gaussian_Blur'"},
        {in,
         "emboss",
         {0, 0, 1, 1},
         {{"radius", 1}},
         "'radius' is not a control of Emboss, which takes emboss_angle, emboss_height, emboss_amount"},
        {in,
         "gaussian_blur",
         {5, 5, 6, 1},
         {},
         "the area Rect { x: 5, y: 5, w: 6, h: 1 } is not inside a 10\u00d710 image"},
    };
    for (const Case& c : cases) {
        const auto done = filter_raw_file(c.in, out, c.filter, c.area, c.params, 1);
        ASSERT_FALSE(done) << c.sentence;
        EXPECT_EQ(done.error().message, c.sentence);
    }
    const auto gone = filter_raw_file(missing, out, "emboss", {0, 0, 1, 1}, {}, 1);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().message.find(missing.path.string()), std::string::npos) << gone.error().message;
    const auto folder = filter_raw_file({dir.path(), 10, 10}, out, "emboss", {0, 0, 1, 1}, {}, 1);
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().message.find("folder"), std::string::npos) << folder.error().message;
    EXPECT_EQ(dir.read("out.bin"), "old");
    // Nothing but the input and the old result is left in the folder.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace quorvane::pixels
