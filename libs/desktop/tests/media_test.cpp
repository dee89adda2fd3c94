// The machine monitor's classification and parsing, recording names, and the
// picture codec's sizes, decoders and limits.
#include <gtest/gtest.h>

#include <fstream>

#include "quorvane/base/base64.hpp"
#include "quorvane/desktop/clipboard/clipboard_image.hpp"
#include "quorvane/desktop/machine/machine_state.hpp"
#include "quorvane/desktop/recorder/web_files.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::desktop {
namespace {

namespace fs = std::filesystem;

// ---- machine --------------------------------------------------------------------

TEST(MachineTemps, OneReadingPerKindByRankThenHeat) {
    using machine::SensorReading;
    // Each row holds the sensor list handed to classify_temps and the text expected back. Building
    // that text in the returned order makes a change of order fail the test as well as a wrong
    // reading.
    struct Case {
        std::vector<SensorReading> sensors;
        std::string kept;  // "kind label celsius; ..."
    };
    // A better label beats a hotter one: "amdgpu edge" at 60 wins over "amdgpu mem" at 90, and
    // "Core 0" at 44 over "Cores" at 55. Between equal labels the hotter wins, and at equal heat
    // the first listed stays. 150 is still accepted, while 150.5, 0, -3 and NaN are dropped, which
    // leaves no disk entry in that row. The last row lists its sensors in mixed order and expects
    // them back as cpu, gpu, disk, wifi, battery, board.
    const std::vector<Case> cases = {
        {{{"k10temp Tctl", 50}, {"coretemp CPU Core", 80}}, "cpu k10temp Tctl 50"},
        {{{"cpu a", 60}, {"cpu b", 70}}, "cpu cpu b 70"},
        {{{"cpu a", 70}, {"cpu b", 70}}, "cpu cpu a 70"},
        {{{"amdgpu mem", 90}, {"amdgpu edge", 60}}, "gpu amdgpu edge 60"},
        {{{"gpu package", 55}}, "cpu gpu package 55"},
        {{{"Cores", 55}, {"Core 0", 44}}, "cpu Core 0 44"},
        {{{"acpitz", 150}, {"nvme Composite", 150.5f}, {"ssd", 0}, {"sata", -3}, {"drive", std::nanf("")}},
         "board acpitz 150"},
        {{{"BAT0", 30}, {"iwlwifi_1", 40}, {"nvme", 35}, {"PCH", 45}, {"radeon", 50}, {"Package id 0", 60}},
         "cpu Package id 0 60; gpu radeon 50; disk nvme 35; wifi iwlwifi_1 40; battery BAT0 30; board PCH 45"},
    };
    for (const Case& c : cases) {
        std::string kept;
        for (const auto& reading : machine::classify_temps(c.sensors)) {
            if (!kept.empty()) kept += "; ";
            // %g writes 50 rather than 50.000000, so the expected texts can stay short.
            char celsius[32];
            std::snprintf(celsius, sizeof celsius, "%g", reading.celsius);
            kept += reading.kind + " " + reading.label + " " + celsius;
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(MachineNvidia, TheFirstLineGivesSixFields) {
    // The input has a seventh field, a CRLF end and a second line, and none of the three may
    // disturb the six fields taken from the first line.
    const auto line =
        machine::parse_nvidia_line("NVIDIA RTX 4000, [N/A], 41, 210.7, 512, 8192, extra\r\nsecond, 1, 2, 3, 4, 5\n");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name, "NVIDIA RTX 4000");
    // "[N/A]" leaves this one value empty; the rest of the line is still read.
    EXPECT_FALSE(line->busy_pct);
    EXPECT_EQ(line->celsius, 41.0f);
    EXPECT_EQ(line->clock_mhz, 210.7f);
    EXPECT_EQ(line->mem_total_mib, 8192.0f);
    // Five fields are one too few, so the whole line is refused rather than returned with a gap at
    // the end.
    EXPECT_FALSE(machine::parse_nvidia_line("a, 1, 2, 3, 4\n"));
    EXPECT_FALSE(machine::parse_nvidia_line(""));
}

// Makes the parent folders first, since an ofstream does not create them. The stream is a
// temporary, so the text is flushed and the file closed by the end of the statement, before the
// code under test reads it.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(MachineSampler, TheApplicationTreeFollowsParentsOnceEachAndDropsOrphans) {
    testing::TempDir dir;
    // 100 is the application; 101 and 102 descend from it; 102 also names 100
    // as its child's parent loop (100's parent is 102); 103's parent is gone;
    // 104 and 105 name each other.
    const std::vector<std::tuple<int, int, int>> processes = {{100, 102, 1}, {101, 100, 2},  {102, 101, 4},
                                                              {103, 999, 8}, {104, 105, 16}, {105, 104, 32}};
    // The page counts are distinct powers of two, so the total tells exactly which processes were
    // added and whether one was added twice.
    for (const auto& [pid, parent, pages] : processes) {
        const fs::path proc = dir.path() / "proc" / std::to_string(pid);
        // The command name holds spaces and a closing bracket of its own. Splitting at the first
        // ")" or at blanks would take the wrong field for the parent; the fields begin after the
        // last ")". The 7 and 3 stand in the user and system time columns.
        write(proc / "stat",
              std::to_string(pid) + " (a (b) c) S " + std::to_string(parent) + " 1 1 0 -1 0 0 0 0 0 7 3 0 0\n");
        // The second column of statm is the resident size in pages. The first is 99 for every
        // process, so reading the wrong column would give 297 pages for the tree instead of 7.
        write(proc / "statm", "99 " + std::to_string(pages) + " 0 0 0 0 0\n");
    }
    write(dir.path() / "proc/meminfo", "MemTotal: 100 kB\nMemAvailable: 40 kB\n");
    // The temporary folder stands in for the file system root, so the state reads its proc folder
    // and not the real one. 100 is the process whose tree is added up.
    machine::MachineState state(machine::MachineSource{dir.path(), 100});
    auto sample = state.sample();
    ASSERT_TRUE(sample) << sample.error().message;
    // statm counts pages, and their size differs between machines, so the expected value is worked
    // out from the running system.
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // 1 + 2 + 4 for processes 100, 101 and 102. Counting 100 again through the loop would give 8,
    // the orphan 103 would add 8, and the pair 104 and 105 would add 48.
    EXPECT_EQ((*sample)["memory"]["app"], 7 * page);
    // Used memory is the total less the available: 100 - 40 = 60 kB, reported in bytes.
    EXPECT_EQ((*sample)["memory"]["used"], 60 * 1024);
    EXPECT_TRUE((*sample)["memory"].is_object());
    EXPECT_EQ((*sample)["cpu"]["threads"], 1);
    // The folder holds the process files and meminfo and nothing else. Values without a source
    // come back as null and the sample as a whole still succeeds, with the thread count at 1.
    EXPECT_TRUE((*sample)["cpu"]["name"].is_null());
    EXPECT_TRUE((*sample)["cpu"]["cores"].is_null());
    EXPECT_TRUE((*sample)["battery"].is_null());
    EXPECT_TRUE((*sample)["os"]["name"].is_null());
    // Taking a sample leaves a sampler held in the state until stop() lets it go.
    EXPECT_TRUE(state.holds_sampler());
    state.stop();
    EXPECT_FALSE(state.holds_sampler());
}

// ---- recording names ----------------------------------------------------------------

TEST(RecordingNames, TheStemKeepsLettersAndNumbersOfAnyScript) {
    // Spaces at both ends go, as do leading dots, while a trailing dot stays: " .hidden. " gives
    // "hidden.". A tab is replaced and not trimmed, hence "_Tabbed". A character that is not kept
    // becomes one underscore however many bytes it takes, as the four-byte emoji shows. A name
    // with nothing left becomes "Recording".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  report: Q3?  ", "report_ Q3_"},
        {"...", "Recording"},
        {"   ", "Recording"},
        {"", "Recording"},
        {"\tTabbed", "_Tabbed"},
        {" .hidden. ", "hidden."},
        {"a/b\\c", "a_b_c"},
        {"Überblick 第3章 ½ Ⅻ", "Überblick 第3章 ½ Ⅻ"},
        {"emoji 🎬 clip", "emoji _ clip"},
        {"clip.webm", "clip.webm"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(screen_recorder::web::recording_file_stem(name), stem) << name;
    std::string long_name;
    // "é" takes two bytes in UTF-8, so the name is 400 bytes long. The stem keeps the first 240
    // bytes, which are 120 whole letters.
    for (int i = 0; i < 200; ++i) long_name += "é";
    EXPECT_EQ(screen_recorder::web::recording_file_stem(long_name), std::string(long_name, 0, 240));
}

TEST(RecordingNames, ATakenNameMovesOnToTheNextNumber) {
    testing::TempDir dir;
    using screen_recorder::web::unique_recording_name;
    EXPECT_EQ(unique_recording_name(dir.path(), "Demo", "webm"), "Demo.webm");
    write(dir.path() / "Demo.webm", "");
    // Whatever already has the name blocks it, a folder as much as a file.
    fs::create_directory(dir.path() / "Demo-2.webm");
    // The hidden ".recording" file reserves number 3 although Demo-3.webm itself does not exist.
    write(dir.path() / ".Demo-3.webm.recording", "");
    // The link's target is missing, so a check that follows links would report the name as free.
    // The link itself has to count as taken.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "Demo-4.webm");
    EXPECT_EQ(unique_recording_name(dir.path(), "Demo", "webm"), "Demo-5.webm");
    // The extension is part of the name compared, so the webm entries do not push the mp4 name to
    // a number.
    EXPECT_EQ(unique_recording_name(dir.path(), "Demo", "mp4"), "Demo.mp4");
}

// ---- pictures ----------------------------------------------------------------------------

TEST(ShrinkImage, SizesStayWithinTheSideAndPixelLimits) {
    // Rows are width, height and the two expected sides. 1600x600 is cut by its longer side: 1568
    // / 1600 = 0.98, and 600 becomes 588. 1200x1000 is within the side limit but has too many
    // pixels; 1174x978 is 1,148,172, and the other rows cut for their area also end just under
    // 1.15 million. Fractions are rounded down, but a side does not fall below 1, as 100000x1
    // shows.
    const std::vector<std::array<std::uint32_t, 4>> cases = {
        {1000, 1000, 1000, 1000}, {1200, 1000, 1174, 978}, {1600, 600, 1568, 588}, {2000, 1000, 1516, 758},
        {3000, 2000, 1313, 875},  {4000, 3000, 1238, 928}, {100000, 1, 1568, 1},   {1, 100000, 1, 1568},
    };
    for (const auto& [w, h, out_w, out_h] : cases)
        EXPECT_EQ(clipboard_image::shrunk_size(w, h), std::make_pair(out_w, out_h)) << w << "x" << h;
}

// Lowest byte first, as BMP headers store numbers: le(54, 4) gives 54, 0, 0, 0. `bytes` may be at
// most 4, because shifting a 32-bit value by 32 or more is undefined.
std::vector<std::uint8_t> le(std::uint32_t v, int bytes) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// A BMP of the given header fields and pixel bytes (40-byte header, then
// `extra` - masks or a palette - then the pixels).
std::vector<std::uint8_t> bmp(std::int32_t w, std::int32_t h, int bits, int compression,
                              const std::vector<std::uint8_t>& extra, const std::vector<std::uint8_t>& pixels,
                              std::uint32_t colours = 0) {
    std::vector<std::uint8_t> out = {'B', 'M'};
    const auto add = [&](const std::vector<std::uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); };
    // 54 is the 14-byte file header plus the 40-byte picture header. The sizes follow the bytes
    // actually passed in and are not checked against w and h, which lets a test build a file that
    // is cut short.
    add(le(static_cast<std::uint32_t>(54 + extra.size() + pixels.size()), 4));
    add(le(0, 4));
    // The offset of the pixels, moved on by the length of the masks or palette that stand before
    // them.
    add(le(static_cast<std::uint32_t>(54 + extra.size()), 4));
    add(le(40, 4));
    add(le(static_cast<std::uint32_t>(w), 4));
    // A negative height marks rows stored from the top down. The cast keeps its two's complement
    // bits, so -2 is written as FE FF FF FF.
    add(le(static_cast<std::uint32_t>(h), 4));
    add(le(1, 2));
    add(le(static_cast<std::uint32_t>(bits), 2));
    add(le(static_cast<std::uint32_t>(compression), 4));
    add(le(static_cast<std::uint32_t>(pixels.size()), 4));
    add(le(2835, 4));
    add(le(2835, 4));
    add(le(colours, 4));
    add(le(0, 4));
    add(extra);
    add(pixels);
    return out;
}

TEST(DecodeImage, BmpFilesOfThreeLayouts) {
    // 8-bit palette, bottom-up, 2×2 (rows padded to 4 bytes).
    const auto palette = bmp(2, 2, 8, 0, {0, 0, 255, 0, 0, 255, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 0}, 2);
    auto image = clipboard_image::decode_image(palette);
    ASSERT_TRUE(image) << image.error().message;
    // Palette entries are stored as blue, green, red, so entry 0 is red and entry 1 green. The
    // first stored row {1, 0} is the bottom one, so the top row {0, 1} comes out first: red,
    // green, then green, red.
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255}));
    // 24-bit, 1×1, BGR.
    image = clipboard_image::decode_image(bmp(1, 1, 24, 0, {}, {10, 20, 30, 0}));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{30, 20, 10, 255}));
    // 32-bit bit fields with alpha, top-down, 1×2.
    const std::vector<std::uint8_t> masks = {0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0};
    image = clipboard_image::decode_image(bmp(1, -2, 32, 3, masks, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(image) << image.error().message;
    // Read lowest byte first, the masks put red in byte 4 of a pixel, green in byte 3 and blue in
    // byte 2. Pixel 1, 2, 3, 4 therefore becomes 4, 3, 2. Byte 1 belongs to none of the masks, and
    // the pixel comes out opaque.
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{4, 3, 2, 255, 8, 7, 6, 255}));
}

TEST(DecodeImage, DamagedHugeAndUnknownFilesAreRefusedWithReasons) {
    // The order of the checks matters here. The 30000x30000 file has no pixel bytes, yet its size
    // is what gets reported, so the limit is applied from the header before the data is looked at.
    // A 4x4 picture at 24 bits needs 4 rows of 12 bytes, 48 in all, and gets 3.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {{'h', 'e', 'l', 'l', 'o'}, "the image format could not be determined (PNG, JPEG and BMP are read)"},
        {bmp(30000, 30000, 24, 0, {}, {}),
         "the image is 30000\u00d730000 pixels, more than the 512 MiB a picture may take to decode"},
        {bmp(4, 4, 24, 0, {}, {1, 2, 3}), "not a readable BMP: the pixel data is cut short"},
        {bmp(4, 4, 4, 2, {}, {1, 2, 3}),
         "not a readable BMP: only uncompressed 8-, 24- and 32-bit files are read (this one has 4 bits, compression 2)"},
    };
    for (const auto& [file, message] : cases) {
        auto image = clipboard_image::decode_image(file);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message, message);
    }
    // The opening bytes are enough to choose the JPEG decoder, which then fails for lack of data.
    // Just the prefix of the message is compared.
    auto jpeg = clipboard_image::decode_image(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 2});
    ASSERT_FALSE(jpeg);
    EXPECT_TRUE(jpeg.error().message.starts_with("not a readable JPEG: ")) << jpeg.error().message;
}

TEST(ShrinkImage, TransparentPixelsKeepTheirStoredColour) {
    clipboard_image::RgbaImage image{64, 64, {}};
    // Alpha is 0 throughout. JPEG has no alpha, so the stored colour has to be written as it is;
    // blending with a background would change it.
    for (int i = 0; i < 64 * 64; ++i) image.rgba.insert(image.rgba.end(), {240, 20, 30, 0});
    auto shrunk = clipboard_image::shrink_to_jpeg(image);
    ASSERT_TRUE(shrunk) << shrunk.error().message;
    // The 40 characters end with the first one of the data. A JPEG starts with the byte FF, whose
    // top six bits are 63, and that is "/" in base64. The check also fixes the key order, mimeType
    // before dataBase64.
    EXPECT_EQ(shrunk->to_json().dump().substr(0, 40), R"({"mimeType":"image/jpeg","dataBase64":"/)");
    const auto bytes = base::base64_decode(shrunk->data_base64);
    ASSERT_TRUE(bytes);
    auto back = clipboard_image::decode_image(*bytes);
    ASSERT_TRUE(back) << back.error().message;
    // JPEG is lossy, so the colour may come back up to 4 steps off.
    EXPECT_NEAR(back->rgba[0], 240, 4);
    EXPECT_NEAR(back->rgba[1], 20, 4);
    EXPECT_NEAR(back->rgba[2], 30, 4);
    EXPECT_EQ(back->rgba[3], 255);

    // A picture with no width has no pixels to encode and gives an error.
    auto empty = clipboard_image::shrink_to_jpeg(clipboard_image::RgbaImage{0, 5, {}});
    EXPECT_FALSE(empty);
}

TEST(ShrinkImage, ResamplingKeepsAFlatColourAndAveragesStripes) {
    // All four channels are 77. The result stays flat if the filter's weights add up to one at
    // every output pixel, the edges included.
    clipboard_image::RgbaImage flat{300, 7, std::vector<std::uint8_t>(300 * 7 * 4, 77)};
    const auto small = clipboard_image::resize_triangle(flat, 100, 3);
    EXPECT_EQ(small.rgba, std::vector<std::uint8_t>(100 * 3 * 4, 77));
    // Columns alternating 0 and 200, halved: every output pixel is a blend.
    clipboard_image::RgbaImage stripes{8, 1, {}};
    // Appends the same value four times, one pixel with equal channels.
    for (int x = 0; x < 8; ++x) stripes.rgba.insert(stripes.rgba.end(), 4, static_cast<std::uint8_t>(x % 2 ? 200 : 0));
    const auto half = clipboard_image::resize_triangle(stripes, 4, 1);
    for (int x = 0; x < 4; ++x) {
        // The plain average is 100. Picking single columns would give 0 or 200, and both lie
        // outside these bounds.
        EXPECT_GT(half.rgba[x * 4], 40) << x;
        EXPECT_LT(half.rgba[x * 4], 160) << x;
    }
}

}  // namespace
}  // namespace quorvane::desktop
