/*
 * Three parts of serving media files are checked here: reading a Range header against a file
 * length, choosing a media type from a name, and handing out passes that stand for a path. The
 * first two are plain functions of their input. Passes live in a table shared by the whole process
 * and limited to kMaxMediaPasses, so the order of registrations decides which ones survive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/server/common/ranged_file.hpp"
#include "quorvane/server/video/media_pass.hpp"

namespace quorvane::server {
namespace {

using Kind = ByteRange::Kind;

TEST(ByteRange, EveryFormAgainstAFileLength) {
    struct Case {
        std::optional<std::string> header;
        std::uint64_t size;
        ByteRange expect;
    };
    // A header that is not understood falls back to the whole file, as do several ranges at once.
    // A single bound that cannot be read, such as x- or -x, is unsatisfiable instead. Ends past
    // the file are cut to the last byte, so 900-5000 of 1000 gives 900 to 999, and a suffix longer
    // than the file starts at 0. An empty file has no byte to serve, so even 0- fails.
    const std::vector<Case> cases{
        {std::nullopt, 10, {Kind::Whole}},
        {"bytes=0-0", 10, {Kind::Partial, 0, 0}},
        {"bytes=0-99", 10, {Kind::Partial, 0, 9}},
        {"bytes=5-2", 10, {Kind::Unsatisfiable}},
        {"bytes=10-", 10, {Kind::Unsatisfiable}},
        {"bytes=3-", 10, {Kind::Partial, 3, 9}},
        {"bytes=-3", 10, {Kind::Partial, 7, 9}},
        {"bytes=-20", 10, {Kind::Partial, 0, 9}},
        {"bytes=-0", 10, {Kind::Unsatisfiable}},
        {"bytes=0-5,7-9", 10, {Kind::Whole}},
        {"bytes=-", 10, {Kind::Whole}},
        {"bytes=5", 10, {Kind::Whole}},
        {"Bytes=0-5", 10, {Kind::Whole}},
        {"  bytes= 2 - 4 ", 10, {Kind::Partial, 2, 4}},
        {"bytes=+3-+5", 10, {Kind::Partial, 3, 5}},
        {"bytes=1-2-3", 10, {Kind::Whole}},
        {"bytes=x-5", 10, {Kind::Whole}},
        {"bytes=x-", 10, {Kind::Unsatisfiable}},
        {"bytes=-x", 10, {Kind::Unsatisfiable}},
        {"bytes=++3-", 10, {Kind::Unsatisfiable}},
        {"bytes=18446744073709551616-", 10, {Kind::Unsatisfiable}},
        {"bytes=0-", 0, {Kind::Unsatisfiable}},
        {"bytes=-1", 0, {Kind::Unsatisfiable}},
        {"bytes=900-5000", 1000, {Kind::Partial, 900, 999}},
        {"bytes=-5000", 1000, {Kind::Partial, 0, 999}},
    };
    for (const auto& c : cases) {
        auto got = parse_byte_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
        EXPECT_EQ(got, c.expect) << c.header.value_or("(none)") << " of " << c.size;
    }
}

TEST(MediaTypes, ByExtensionWithoutRegardToCase) {
    // Just the last extension counts, and a leading dot alone does not start one, so .mp4 has no
    // type.
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases{
        {"clip.MP4", "video/mp4"}, {"a/clip.m4v", "video/mp4"},  {"take.oga", "audio/ogg"},
        {"x.webm", "video/webm"},  {"x.mov", "video/quicktime"}, {"x.mkv", "video/x-matroska"},
        {"x.mp3", "audio/mpeg"},   {"x.wav", "audio/wav"},       {"x.m4a", "audio/mp4"},
        {"x.flac", "audio/flac"},  {"clip.avi", std::nullopt},   {"clip", std::nullopt},
        {".mp4", std::nullopt},    {"clip.", std::nullopt},      {"clip.mp4.txt", std::nullopt},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(media_mime_by_extension(name), type) << name;
}

TEST(MediaPasses, IdsAreFreshAndTheOldestGoesAtTheCap) {
    const auto first = register_media_pass("/clips/first.mp4");
    const auto second = register_media_pass("/clips/first.mp4");
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
    EXPECT_EQ(find_media_pass(second), std::filesystem::path("/clips/first.mp4"));

    std::string upper = second;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(forget_media_pass(upper));

    // Together with the second pass these fill the table exactly, which pushes out the first. This
    // holds even if other passes were registered earlier, since those are older and go before it.
    for (std::size_t i = 0; i < kMaxMediaPasses - 1; ++i) register_media_pass("/clips/n.mp4");
    EXPECT_FALSE(find_media_pass(first)) << "the oldest pass goes first";
    EXPECT_TRUE(find_media_pass(second));

    EXPECT_TRUE(forget_media_pass(second));
    EXPECT_FALSE(forget_media_pass(second));
    EXPECT_FALSE(find_media_pass(second));
}

}  // namespace
}  // namespace quorvane::server
