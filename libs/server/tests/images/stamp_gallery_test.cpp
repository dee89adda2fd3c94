// Stamping a render's description into its files, and the gallery's names.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>

#include "quorvane/base/base64.hpp"
#include "quorvane/server/images/gallery.hpp"
#include "quorvane/server/images/stamp.hpp"
#include "quorvane/server/images/venice_images.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

// Gives a real, complete PNG of one pixel, so the stamping code has true chunks to walk and the
// final 12 bytes are the IEND chunk.
std::string one_pixel_png() {
    auto bytes = base::base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    return std::string(bytes->begin(), bytes->end());
}

// crc_ok tells whether the checksum stored in the file equals the one computed from the type and
// data.
struct PngChunk {
    std::string type;
    std::string data;
    bool crc_ok;
};

// The walk starts after the 8-byte signature. A chunk is 4 bytes of length, 4 of type, n of data
// and 4 of checksum, so each step moves on by 12 + n, and IEND with no data takes exactly 12. The
// length is taken as given, so the input has to be a well-formed PNG.
std::vector<PngChunk> chunks_of(const std::string& png) {
    std::vector<PngChunk> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The length is stored with its highest byte first. Going through uint8_t matters because
        // char may be signed, and a byte above 127 would otherwise spread its sign over the higher
        // bits.
        const std::size_t n = (std::size_t(std::uint8_t(png[at])) << 24) |
                              (std::size_t(std::uint8_t(png[at + 1])) << 16) |
                              (std::size_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
        // The checksum covers the type and the data but not the length, so these two are cut out
        // together.
        const std::string type_and_data = png.substr(at + 4, 4 + n);
        const std::uint32_t crc = (std::uint32_t(std::uint8_t(png[at + 8 + n])) << 24) |
                                  (std::uint32_t(std::uint8_t(png[at + 9 + n])) << 16) |
                                  (std::uint32_t(std::uint8_t(png[at + 10 + n])) << 8) | std::uint8_t(png[at + 11 + n]);
        const auto computed = crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()), type_and_data.size());
        out.push_back({type_and_data.substr(0, 4), type_and_data.substr(4), crc == computed});
        at += 12 + n;
    }
    return out;
}

// The keyword in a text chunk ends with a zero byte, and c_str() makes the copy stop there.
std::string keyword(const PngChunk& chunk) { return chunk.type + ":" + std::string(chunk.data.c_str()); }

// Puts the chunk 12 bytes from the end, just before IEND, so the PNG passed in must have nothing
// after that chunk.
std::string with_chunk_before_end(std::string png, const std::string& type, const std::string& data) {
    std::string chunk;
    const std::uint32_t n = data.size();
    chunk += char(n >> 24);
    chunk += char(n >> 16);
    chunk += char(n >> 8);
    chunk += char(n);
    chunk += type + data + "CRC!";  // a wrong CRC on purpose
    png.insert(png.size() - 12, chunk);
    return png;
}

// The second stamp has to replace the first, not add to it, so two rounds still leave one record
// and one parameters chunk.
TEST(ImageStamp, APngGetsOneRecordAndOneParametersChunkBeforeItsEnd) {
    const std::string png = one_pixel_png() + "trailing bytes";
    auto once = stamped_bytes(png, R"({"id":"a"})", "a fox");
    ASSERT_TRUE(once);
    auto twice = stamped_bytes(*once, R"({"id":"b"})", "a hare");
    ASSERT_TRUE(twice);
    const auto chunks = chunks_of(*twice);
    std::vector<std::string> types;
    for (const auto& c : chunks) types.push_back(c.type == "iTXt" ? keyword(c) : c.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "iTXt:quorvane", "iTXt:parameters", "IEND"}));
    // The five zero bytes are the end of the keyword, the compression flag and method, and the
    // empty language and translated keyword: 8 + 5 = 13. The length is passed because a plain
    // literal would stop at the first zero.
    EXPECT_EQ(chunks[2].data, std::string("quorvane\0\0\0\0\0", 13) + R"({"id":"b"})");
    EXPECT_EQ(chunks[3].data, std::string("parameters\0\0\0\0\0", 15) + "a hare");
    for (const auto& c : chunks) EXPECT_TRUE(c.crc_ok) << c.type;
    // Whatever follows IEND is dropped when the file is written anew.
    EXPECT_EQ(twice->find("trailing"), std::string::npos);

    // Another tool's parameters text stays; only the record is added, and a wrong CRC comes out right.
    const std::string foreign = with_chunk_before_end(one_pixel_png(), "tEXt", std::string("parameters\0steps 20", 19));
    const auto kept = chunks_of(*stamped_bytes(foreign, "{}", "p"));
    // The five are IHDR, IDAT, the foreign tEXt, the new record and IEND; no second parameters
    // chunk is added.
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(keyword(kept[2]), "tEXt:parameters");
    EXPECT_EQ(keyword(kept[3]), "iTXt:quorvane");
    for (const auto& c : kept) EXPECT_TRUE(c.crc_ok) << c.type;

    EXPECT_FALSE(stamped_bytes(one_pixel_png().substr(0, 40), "{}", "p"));  // no IEND: left as it is
    EXPECT_FALSE(stamped_bytes("RIFF\0\0\0\0WEBPVP8 ", "{}", "p"));
}

// A JPEG segment's length counts its own two bytes but not the marker, so "tables" with 6 bytes is
// written as 8.
std::string segment(std::uint8_t marker, const std::string& data) {
    std::string s{char(0xFF), char(marker)};
    const std::size_t n = data.size() + 2;
    s += char(n >> 8);
    s += char(n & 0xFF);
    return s + data;
}

// From the scan marker on, the data is no longer a list of segments, so the stamp has to carry
// this part over untouched. The explicit length keeps the zero byte inside.
const std::string kScan = std::string("\xFF\xDA\x00\x02scan-bytes\xFF\xD9", 16);
// The 29 bytes include the closing zero, which is part of the signature.
const std::string kXmpSig("http://ns.adobe.com/xap/1.0/\0", 29);

TEST(ImageStamp, AJpegGetsItsXmpPacketAfterTheLeadingAppSegments) {
    const std::string app0 = segment(0xE0, std::string("JFIF\0", 5));
    const std::string exif = segment(0xE1, std::string("Exif\0\0", 6));
    const std::string dqt = segment(0xDB, "tables");
    const std::string jpeg = "\xFF\xD8" + app0 + exif + dqt + kScan;
    auto stamped = stamped_bytes(jpeg, R"({"a":"x & \"y\""})", "p");
    ASSERT_TRUE(stamped);
    // The packet belongs after the start marker and both leading segments: 2 + 9 + 10 = 21.
    const std::size_t xmp_at = 2 + app0.size() + exif.size();
    EXPECT_EQ(stamped->substr(0, xmp_at), jpeg.substr(0, xmp_at));
    EXPECT_EQ(stamped->substr(xmp_at, 2), "\xFF\xE1");
    // Skips the two marker bytes and the two length bytes to reach the signature.
    EXPECT_EQ(stamped->substr(xmp_at + 4, 29), kXmpSig);
    // The record sits in an XML attribute, so quotes and ampersands are escaped, while the
    // backslash from the JSON stays as it is.
    EXPECT_NE(stamped->find(R"(quorvane:record="{&quot;a&quot;:&quot;x &amp; \&quot;y\&quot;&quot;}")"),
              std::string::npos);
    EXPECT_TRUE(stamped->ends_with(dqt + kScan));
    // Stamping again replaces the packet.
    auto again = stamped_bytes(*stamped, "{}", "q");
    EXPECT_EQ(again->find("&quot;a&quot;"), std::string::npos);

    const std::string bare = "\xFF\xD8" + dqt + kScan;
    // With no leading segments the packet comes right after the two-byte start marker.
    EXPECT_EQ(stamped_bytes(bare, "{}", "p")->substr(2, 2), "\xFF\xE1");

    // Another tool's XMP stays; the record goes into a comment just before it.
    const std::string theirs = segment(0xE1, kXmpSig + "<x:xmpmeta/>");
    const std::string foreign = "\xFF\xD8" + app0 + theirs + kScan;
    auto commented = stamped_bytes(foreign, "{}", "p");
    ASSERT_TRUE(commented);
    EXPECT_EQ(commented->substr(2 + app0.size(), 2), "\xFF\xFE");
    EXPECT_EQ(commented->substr(2 + app0.size() + 4, 11), "quorvane:{}");
    // The tool's own comment is replaced on a new stamp, and the foreign packet is still kept.
    auto recommented = stamped_bytes(*commented, "[]", "p");
    EXPECT_EQ(recommented->find("quorvane:{}"), std::string::npos);
    EXPECT_NE(recommented->find("quorvane:[]"), std::string::npos);
    EXPECT_NE(recommented->find("<x:xmpmeta/>"), std::string::npos);

    EXPECT_FALSE(stamped_bytes("\xFF\xD8\xFF\xDB\x00", "{}", "p"));   // broken segment list
    // The 16-bit length leaves room for 65,533 bytes of data, so 70,000 cannot fit and the stamp
    // is refused, not cut short.
    EXPECT_FALSE(stamped_bytes(jpeg, std::string(70000, 'r'), "p"));  // too long for one segment
}

TEST(ImageStamp, TheFileIsReplacedOnlyWhenStamped) {
    quorvane::testing::TempDir dir;
    const auto png = dir.path() / "a-0.png";
    const auto mp4 = dir.path() / "a-0.mp4";
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before
    // the file is stamped.
    std::ofstream(png, std::ios::binary) << one_pixel_png();
    std::ofstream(mp4, std::ios::binary) << "....ftypisom";
    EXPECT_EQ(stamp_image_record(png, "{}", "p"), true);
    EXPECT_EQ(stamp_image_record(mp4, "{}", "p"), false);
    // The temporary file used for the swap must be gone after both the stamped and the unstamped
    // case.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a-0.stamp.tmp"));
    EXPECT_FALSE(stamp_image_record(dir.path() / "gone.png", "{}", "p"));
}

TEST(Gallery, FileNamesAndRecords) {
    const std::string id(32, 'a');
    // A name is 32 hex characters, a dash, digits and one of these four extensions; the number may
    // have several digits.
    for (std::string name : {id + "-0.png", id + "-12.webp", id + "-3.jpg", id + "-1.mp4"})
        EXPECT_EQ(gallery_file_id(name), id) << name;
    // The "../" name and the one with a "g" are both built to have 32 characters before the dash,
    // so it is the characters that get them refused, not the length.
    for (std::string name : {id + "-.png", id + "-0a.png", id + "-0.jpeg", id + "-0.PNG", id + ".png", id + "-0.json",
                             "../" + id.substr(3) + "-0.png", std::string(31, 'a') + "g-0.png"})
        EXPECT_FALSE(gallery_file_id(name)) << name;

    ImageRecord record;
    record.id = id;
    record.model = "m";
    record.prompt = "p";
    record.images = {id + "-0.png"};
    record.seed = 42;
    record.resolution = "1024x1024";
    record.loras = {{"a", 0.8f}};
    record.extras = {{"n", 2}};
    EXPECT_EQ(
        to_json(record).dump(),
        R"({"id":")" + id +
            R"(","model":"m","prompt":"p","ratio":"","resolution":"1024x1024","seed":42,"safety_checker":true,"images":[")" +
            id + R"(-0.png"],"created_at":0,"finished_at":0,"loras":[{"id":"a","strength":0.8}],"extras":{"n":2}})");
    // The strength is a float. As a plain JSON value it widens to a double and shows the rounding,
    // while to_json above writes the short 0.8.
    EXPECT_EQ(record_value(record)["loras"][0]["strength"].dump(), "0.800000011920929");
    EXPECT_EQ(parameters_stamp_text(record, "Siray"), "p\nSeed: 42, Size: 1024x1024, Model: m, Provider: Siray");
    // The stamp has its keys in alphabetical order and adds a generator, unlike the stored record,
    // which keeps its own field order.
    const std::string stamp = record_stamp_text(record, "Siray");
    EXPECT_TRUE(stamp.starts_with(R"({"created_at":0,"extras":{"n":2},"finished_at":0,"generator":"Quorvane Studio",)"))
        << stamp;
    // The record is written with indentation here, which must not matter to the reader, and the
    // strength has to come back as the same float for the two to be equal.
    auto back = read_image_record(to_json(record).dump(2));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);
    // This one has no finished_at, seed, loras or extras, and it is refused instead of being
    // filled in with defaults.
    EXPECT_FALSE(read_image_record(
        R"({"id":"x","model":"m","prompt":"p","ratio":"","resolution":"","safety_checker":true,"images":[],"created_at":1})"));
    // The kind comes from the first bytes alone, so three bytes are enough for a JPEG.
    EXPECT_EQ(picture_kind_by_magic(one_pixel_png()), "image/png");
    EXPECT_EQ(picture_kind_by_magic("\xFF\xD8\xFF"), "image/jpeg");
    EXPECT_EQ(picture_kind_by_magic("GIF89a"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::server
