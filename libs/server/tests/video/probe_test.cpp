/*
 * Reading what ffprobe reports is checked in two steps: the text form of a frame rate, and the
 * full JSON output turned into a media record. Each JSON case is parsed by read_probe_output,
 * written back by probe_json and compared with the expected record. Missing values become zero,
 * empty text or null, so only text that is not JSON is an error.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "quorvane/server/video/probe.hpp"

namespace quorvane::server {
namespace {

TEST(RateFraction, ReadsOnlyPositiveFiniteRates) {
    // A plain number is read like a fraction over 1, and blanks around either part are ignored. A
    // zero denominator or a negative rate gives no value.
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"25/1", 25.0}, {"25", 25.0},     {" 30000 / 1001 ", 30000.0 / 1001},
        {"0/0", {}},    {"25/0", {}},     {"-25", {}},
        {"n/a", {}},    {"12.5/1", 12.5}, {"", {}},
    };
    for (const auto& [text, rate] : cases) {
        auto got = parse_rate_fraction(text);
        // Has to stop the test on a mismatch, because the value is dereferenced below.
        ASSERT_EQ(got.has_value(), rate.has_value()) << text;
        if (rate) {
            EXPECT_DOUBLE_EQ(*got, *rate) << text;
        }
    }
}

TEST(ProbeOutput, ReadsWhatFfprobeSays) {
    struct Case {
        const char* name;
        const char* json;
        nlohmann::json expect;  // the probe record
    };
    // An attached picture is passed over when the video stream is chosen. A quarter turn, from
    // side data or the rotate tag, swaps width and height, while 91 degrees leaves them alone. An
    // average rate of 0/0 falls back to r_frame_rate, and to 0 if that is unusable too. Stream
    // durations are compared as numbers: as text, 4.5 would beat 10.0.
    const std::vector<Case> cases{
        {"cover art first, real video second",
         R"({"streams":[{"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,"disposition":{"attached_pic":1}},
                        {"codec_type":"video","codec_name":"h264","width":320,"height":240,"avg_frame_rate":"25/1"},
                        {"codec_type":"audio","codec_name":"aac","sample_rate":"48000","channels":2}],
             "format":{"duration":"1.000000"}})",
         {{"duration", 1.0},
          {"bytes", 7},
          {"video", {{"codec", "h264"}, {"width", 320}, {"height", 240}, {"fps", 25.0}}},
          {"audio", {{"codec", "aac"}, {"sample_rate", 48000}, {"channels", 2}}}}},
        {"only cover art",
         R"({"streams":[{"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}},{"codec_type":"audio"}]})",
         {{"duration", 0.0},
          {"bytes", 7},
          {"video", nullptr},
          {"audio", {{"codec", ""}, {"sample_rate", 0}, {"channels", 0}}}}},
        {"portrait by side data",
         R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"side_data_list":[{"x":1},{"rotation":-90}],
                         "avg_frame_rate":"0/0","r_frame_rate":"25/1"}]})",
         {{"duration", 0.0},
          {"bytes", 7},
          {"video", {{"codec", ""}, {"width", 1080}, {"height", 1920}, {"fps", 25.0}}},
          {"audio", nullptr}}},
        {"portrait by tag",
         R"({"streams":[{"codec_type":"video","width":1920,"height":1080,"tags":{"rotate":"90"},"avg_frame_rate":"0/0","r_frame_rate":"0/0"}]})",
         {{"duration", 0.0},
          {"bytes", 7},
          {"video", {{"codec", ""}, {"width", 1080}, {"height", 1920}, {"fps", 0.0}}},
          {"audio", nullptr}}},
        {"half turn and odd angles keep the size",
         R"({"streams":[{"codec_type":"video","width":4,"height":2,"side_data_list":[{"rotation":91}]}]})",
         {{"duration", 0.0},
          {"bytes", 7},
          {"video", {{"codec", ""}, {"width", 4}, {"height", 2}, {"fps", 0.0}}},
          {"audio", nullptr}}},
        {"duration from the longest stream",
         R"({"streams":[{"codec_type":"data","duration":"4.5"},{"codec_type":"data","duration":"10.0"}],"format":{"duration":"N/A"}})",
         {{"duration", 10.0}, {"bytes", 7}, {"video", nullptr}, {"audio", nullptr}}},
        {"nothing at all", R"({})", {{"duration", 0.0}, {"bytes", 7}, {"video", nullptr}, {"audio", nullptr}}},
    };
    for (const auto& c : cases) {
        // The 7 is the file size given by the caller; it returns as bytes in each record.
        auto probe = read_probe_output(c.json, 7);
        ASSERT_TRUE(probe) << c.name;
        // Converting to plain json makes the comparison independent of key order; the dump below
        // checks the order itself.
        EXPECT_EQ(nlohmann::json(probe_json(*probe)), c.expect) << c.name;
    }
    EXPECT_FALSE(read_probe_output("not json", 0));
    EXPECT_EQ(probe_json(MediaProbe{}).dump(), R"({"duration":0.0,"bytes":0,"video":null,"audio":null})");
}

}  // namespace
}  // namespace quorvane::server
