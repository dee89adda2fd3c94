/*
 * Peak data for audio is checked from raw samples up to a running decoder. PeakFolder turns a
 * stream of 16-bit samples into one byte per 160 samples, PeaksKey identifies a version of a file,
 * and read_peaks runs a command and folds its output. The decoder test starts real bash processes
 * and inspects them by pid.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "quorvane/server/video/peaks.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::server {
namespace {

// Builds little-endian 16-bit samples. Converting to unsigned first keeps the sign of a negative
// value out of the shifted high byte.
std::string samples(std::size_t count, std::int16_t value) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<char>(static_cast<std::uint16_t>(value) & 0xff));
        out.push_back(static_cast<char>(static_cast<std::uint16_t>(value) >> 8));
    }
    return out;
}

// Scaling divides by 128 and rounds up, so any sound at all gives at least 1: 128 gives 1 and 129
// gives 2. The result stops at 255, where 32768 would otherwise reach 256.
TEST(PeakFolder, ScalesBucketsAndJoinsSplitSamples) {
    EXPECT_EQ(PeakFolder::scale(0), 0);
    EXPECT_EQ(PeakFolder::scale(1), 1);
    EXPECT_EQ(PeakFolder::scale(128), 1);
    EXPECT_EQ(PeakFolder::scale(129), 2);
    EXPECT_EQ(PeakFolder::scale(32640), 255);
    EXPECT_EQ(PeakFolder::scale(32768), 255);

    struct Case {
        std::string stream;
        std::vector<std::uint8_t> expect;
    };
    // A last bucket that is not full still counts: 16080 samples make 100 full buckets and one of
    // 80. The loudest sample by magnitude decides a bucket, even when it is negative and comes
    // last.
    const std::vector<Case> cases{
        {samples(16000, 100), std::vector<std::uint8_t>(100, 1)},
        {samples(16080, 0), std::vector<std::uint8_t>(101, 0)},
        {samples(159, 0) + samples(1, -32768) + samples(160, 32767), {255, 255}},
        {samples(160, -128) + "\x01", {1}},  // the odd byte at the end is dropped
    };
    for (const auto& c : cases) {
        // Fed in pieces of odd sizes, so samples split across reads.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{65535}}) {
            PeakFolder folder;
            for (std::size_t at = 0; at < c.stream.size(); at += piece)
                folder.feed(c.stream.data() + at, std::min(piece, c.stream.size() - at));
            EXPECT_EQ(folder.finish(), c.expect) << "pieces of " << piece;
        }
    }
}

TEST(PeaksKey, NamesAVersionOfAFile) {
    const PeaksKey base{"/p/clips/a.wav", 10, 5};
    struct Case {
        PeaksKey other;
        bool equal;
    };
    // Backslashes, doubled slashes, single dots and a trailing slash do not change a key. Letter
    // case, a .. step and a missing leading slash do.
    const std::vector<Case> cases{
        {{"/p/clips/a.wav", 10, 5}, true},
        {{"\\p\\clips\\a.wav", 10, 5}, true},
        {{"/p//clips/./a.wav/", 10, 5}, true},
        {{"/p/Clips/a.wav", 10, 5}, false},
        {{"/p/x/../clips/a.wav", 10, 5}, false},
        {{"p/clips/a.wav", 10, 5}, false},
        {{"/p/clips/a.wav", 11, 5}, false},
        {{"/p/clips/a.wav", 10, 6}, false},
        {{"/p/clips/a.wav", 10, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.other.path;
        if (c.equal) {
            // Equal keys must hash alike, or a hash table would miss an entry stored under another
            // spelling.
            EXPECT_EQ(PeaksKeyHash{}(base), PeaksKeyHash{}(c.other)) << c.other.path;
        }
    }
    EXPECT_EQ((PeaksKey{"a", 1, std::nullopt}), (PeaksKey{"a", 1, std::nullopt}));
}

TEST(ReadPeaks, ATimeOutLeavesNoProcessBehind) {
    quorvane::testing::TempDir dir;
    const auto pids = dir.path() / "pids";
    // A decoder that never ends and has a child of its own. On a crowded
    // machine the shell may not have written its pids within the limit: then
    // the limit is doubled and it runs again.
    for (auto limit = std::chrono::milliseconds(300);; limit *= 2) {
        // The pids are written to a .part file and then renamed, so the file exists only once it
        // is complete. The final wait keeps the shell alive until it is killed.
        auto got = read_peaks({"bash", "-c",
                               "sleep 60 & echo $$ $! > '" + pids.string() + ".part' && mv '" + pids.string() +
                                   ".part' '" + pids.string() + "'; wait"},
                              limit);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, Error::Kind::Timeout);
        if (std::filesystem::exists(pids)) break;
        ASSERT_LT(limit, std::chrono::seconds(20)) << "the decoder never started";
    }
    std::ifstream in(pids);
    pid_t shell = 0;
    pid_t sleeper = 0;
    ASSERT_TRUE(in >> shell >> sleeper);
    // Signal 0 just asks whether the process exists. The sleeper is a grandchild that another
    // process has to reap, so it may linger briefly, while the shell must already be gone when
    // read_peaks returns.
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return ::kill(sleeper, 0) != 0 && errno == ESRCH; },
                                              std::chrono::seconds(10)));
    EXPECT_TRUE(::kill(shell, 0) != 0 && errno == ESRCH);

    auto missing = read_peaks({"no-such-decoder-here"}, std::chrono::milliseconds(1000));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);

    // 640 bytes are 320 samples, which fill two buckets.
    auto folded = read_peaks({"bash", "-c", "head -c 640 /dev/zero"}, std::chrono::seconds(20));
    ASSERT_TRUE(folded) << folded.error().message;
    EXPECT_EQ(*folded, std::vector<std::uint8_t>(2, 0));
}

}  // namespace
}  // namespace quorvane::server
