/*
 * These cases follow an export from the request body to the ffmpeg command line. A JSON body is
 * read into a Doc, plan_export checks that Doc against a table of source facts and works out
 * seeks, speeds, sound and transitions, and the plan is then written as arguments and a filter
 * graph. No ffmpeg process is started: the tests compare numbers and text. The small builders
 * clip, track and must_plan are shared by the plan and graph tests, and the last test covers the
 * job helpers for progress, errors and temporary names.
 */
#include <gtest/gtest.h>

#include <variant>

#include "quorvane/server/video/export_jobs.hpp"
#include "quorvane/server/video/export_plan.hpp"

namespace quorvane::server {
namespace {

// Sets just the three values a cut needs; id, link, speed, volume, keys, fades and transitions
// keep their defaults until a test fills them in.
Clip clip(std::string source, double in, std::uint64_t length) {
    Clip c;
    c.source = std::move(source);
    c.in = in;
    c.length = length;
    return c;
}

Track track(std::vector<Clip> clips, std::optional<std::string> kind = std::nullopt) {
    Track t;
    t.kind = std::move(kind);
    t.clips = std::move(clips);
    return t;
}

// Returns a value, so the ASSERT macros, which need a void function, cannot be used here.
// ADD_FAILURE records the planner's sentence before value() is called on the result.
ExportPlan must_plan(const Doc& doc, const SourceTable& sources, std::uint32_t w = 1920, std::uint32_t h = 1080) {
    auto planned = plan_export(doc, sources, w, h, ExportFit::Fit);
    if (!planned) {
        ADD_FAILURE() << planned.error().message;
    }
    return std::move(planned).value();
}

TEST(ExportBody, ReadsByTheStrictRecordRules) {
    const std::string clip = R"({"source":"a","in":2,"length":30,"fadein":5,"link":null,"volume":null,"keys":null})";
    // The fit argument is raw JSON text with its own quotes, which lets a case put an unknown
    // variant in the same place.
    const auto body = [](const std::string& doc, const std::string& fit = "\"fit\"") {
        return R"({"doc":)" + doc + R"(,"width":320,"height":240,"fit":)" + fit + R"(,"out":"a.mp4"})";
    };
    const auto doc_with = [&](const std::string& clip_text) {
        return R"({"fps":30,"sources":[{"id":"a","path":"a.mp4"}],"tracks":[{"clips":[)" + clip_text + "]}]}";
    };
    // The integer 2 is accepted for the floating point in point, and null is accepted for link,
    // volume and keys. The same leniency does not hold for every field: a null start is refused
    // below.
    auto read = ExportBody::read(body(doc_with(clip)));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->doc.tracks[0].clips[0].in, 2.0);
    EXPECT_FALSE(read->doc.tracks[0].clips[0].fade_in) << "a key spelled otherwise is dropped";

    // The array form of a clip: five elements are enough.
    EXPECT_TRUE(ExportBody::read(body(doc_with(R"(["c", null, "a", 0, 10])"))));

    struct Case {
        std::string body;
        std::string sentence;
    };
    // Each sentence starts with the path to the value that failed, with list positions counted
    // from 0. A missing field is reported at the object that lacks it, so a clip without length is
    // named as doc.tracks[0].clips[0]. A whole number written as 2.0 is still a floating point and
    // is refused for a u64.
    const std::vector<Case> cases{
        {body(doc_with(R"({"source":"a","in":0,"length":2.0})")),
         "doc.tracks[0].clips[0].length: invalid type: floating point `2.0`, expected u64"},
        {body(doc_with(R"({"source":"a","in":0,"length":2,"start":null})")),
         "doc.tracks[0].clips[0].start: invalid type: null, expected u64"},
        {body(doc_with(R"({"source":"a","in":0})")), "doc.tracks[0].clips[0]: missing field `length`"},
        {body(doc_with(R"(["c", null, "a", 0])")),
         "doc.tracks[0].clips[0]: invalid length 4, expected struct Clip with 14 elements"},
        {body(doc_with(R"({"source":"a","in":0,"length":2,"effects":[{"kind":"zoom","x":0,"y":0,"w":0.5}]})")),
         "doc.tracks[0].clips[0].effects[0]: missing field `h`"},
        {body(R"({"fps":30,"sources":[],"tracks":[{"muted":"yes","clips":[]}]})"),
         "doc.tracks[0].muted: invalid type: string \"yes\", expected a boolean"},
        {body(R"({"fps":30,"sources":[]})"), "doc: missing field `tracks`"},
        {body(R"({"fps":30,"sources":[],"tracks":[]})", "\"stretch\""),
         "fit: unknown variant `stretch`, expected `fit` or `fill`"},
    };
    for (const auto& c : cases) {
        auto got = ExportBody::read(c.body);
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error().kind, Error::Kind::InvalidInput);
        EXPECT_EQ(got.error().message, c.sentence);
    }
}

TEST(ExportPlan, RefusesWithOneSentence) {
    const SourceTable sources{{"a", SourceFacts{"/p/a.mp4", 25, 320, 240, true}}};
    // The base document has a rate but no tracks. Cases built on it with a bad rate or size are
    // still refused for that reason, which shows that both checks come before the one for an empty
    // timeline.
    Doc doc;
    doc.fps = 30;
    struct Case {
        Doc doc;
        std::uint32_t w, h;
        std::string sentence;
    };
    Doc no_rate = doc;
    no_rate.fps = 0;
    Doc unknown = doc;
    // Clips are numbered from 1 in the sentences, so the unknown source in the second position is
    // reported as clip 2.
    unknown.tracks = {track({clip("a", 0, 5), clip("b", 0, 5)})};
    Doc no_length = doc;
    // A negative in point counts as having none, however small it is.
    no_length.tracks = {track({clip("a", -0.001, 5)})};
    Doc bad_music = doc;
    // Music has its own count: the video clip and the empty audio track do not add to it, so the
    // zero-length clip on the third track is music clip 1.
    bad_music.tracks = {track({clip("a", 0, 5)}), track({}, "audio"), track({clip("a", 0, 0)}, "audio")};
    // 1921 fails for being odd, while 8194 is even and fails for being above 8192. Width and
    // height are each tested with the other one valid.
    const std::vector<Case> cases{
        {no_rate, 320, 240, "The timeline has no frame rate"},
        {doc, 1921, 240, "1921 \u00d7 240 is not a size H.264 takes: both must be even, from 16 to 8192"},
        {doc, 320, 8194, "320 \u00d7 8194 is not a size H.264 takes: both must be even, from 16 to 8192"},
        {doc, 320, 240, "The timeline is empty: there is nothing to export"},
        {unknown, 320, 240, "Clip 2 cuts from a source the timeline does not list"},
        {no_length, 320, 240, "Clip 1 has no length or no in point"},
        {bad_music, 320, 240, "Music clip 1 has no length or no in point"},
    };
    for (const auto& c : cases) {
        auto got = plan_export(c.doc, sources, c.w, c.h, ExportFit::Fit);
        ASSERT_FALSE(got) << c.sentence;
        EXPECT_EQ(got.error().message, c.sentence);
    }
}

// Planning turns timeline values into what ffmpeg needs: a seek slightly before the in point, a
// rounded and limited speed, sorted volume keys and a transition split around the cut.
TEST(ExportPlan, SeeksSpeedsKeysAndTransitions) {
    const SourceTable sources{{"a", SourceFacts{"/p/a.mp4", 25, 1920, 1080, true}}};
    Doc doc;
    doc.fps = 30;
    Clip first = clip("a", 2.0, 10);
    first.id = "one";
    first.speed = 1.235;
    Clip second = clip("a", 0, 6);
    second.enter = Transition{5};
    second.speed = 100;
    Clip sound = clip("a", 2.0, 10);
    // The link names the id of the first clip, so this sound clip supplies that clip's audio and
    // volume keys. The second clip has no id and no partner, and therefore stays silent although
    // its source has sound.
    sound.link = "one";
    // Out of order, with two keys at time 1 and one volume above the limit. Sorting by time and
    // keeping the first of the equal pair leaves three keys, at 1, 2 and 3.
    sound.keys = std::vector<Key>{{3, 0.5}, {1, 2}, {1, 0.1}, {2, 0.2}};
    doc.tracks = {track({first, second}), track({sound}, "audio")};
    auto plan = must_plan(doc, sources);
    ASSERT_EQ(plan.clips.size(), 2u);
    // The seek lands 0.01 s before the in point, 2.0 to 1.99, but never below zero, as the second
    // clip shows.
    EXPECT_DOUBLE_EQ(plan.clips[0].seek, 1.99);
    EXPECT_DOUBLE_EQ(plan.clips[1].seek, 0);
    // Speed is rounded to hundredths, 1.235 to 1.24, and held to at most 16, so 100 becomes 16.
    EXPECT_DOUBLE_EQ(plan.clips[0].speed, 1.24);
    EXPECT_DOUBLE_EQ(plan.clips[1].speed, 16);
    EXPECT_TRUE(plan.clips[0].has_audio);
    EXPECT_FALSE(plan.clips[1].has_audio) << "a link track exists, nothing links to it";
    ASSERT_EQ(plan.clips[0].keys.size(), 3u);
    // Key times are source seconds counted from the seek, not from the in point. A key at 1 before
    // a seek of 1.99 therefore has a negative time, -0.99.
    EXPECT_NEAR(plan.clips[0].keys[0].at, 1 - 1.99, 1e-9);
    EXPECT_DOUBLE_EQ(plan.clips[0].keys[0].volume, 1.0) << "the first of equal times stays, clamped";
    ASSERT_TRUE(plan.clips[1].crossfade);
    // Five frames split into 2 before the cut and 3 after it; the odd frame goes after. The first
    // clip has to carry on for those 3 frames, which is why its plan holds the same number.
    EXPECT_EQ(plan.clips[1].crossfade->before, 2u);
    EXPECT_EQ(plan.clips[1].crossfade->after, 3u);
    EXPECT_EQ(plan.clips[0].next_crossfade_after, 3u);
    // A transition overlaps frames without shortening the timeline: 10 + 6 stays 16.
    EXPECT_EQ(plan.total_frames(), 16u);
}

TEST(ExportGraph, WritesTheArgumentsAndGraphOfAPlan) {
    // Two clips with sound (the second at 0.8) and one music clip fading out.
    const SourceTable sources{{"A", SourceFacts{"/m/A.mp4", 30, 1920, 1080, true}},
                              {"B", SourceFacts{"/m/B.mp4", 25, 1920, 1080, true}},
                              {"C", SourceFacts{"/m/C.wav", 0, 0, 0, true}}};
    Doc doc;
    doc.fps = 30;
    Clip a = clip("A", 0, 90);
    a.id = "a";
    Clip b = clip("B", 2, 60);
    b.id = "b";
    Clip la = clip("A", 0, 90);
    // The first audio track links to the video clips and gives them their sound. The music clip
    // has no link and is mixed in separately, as input 2.
    la.link = "a";
    Clip lb = clip("B", 2, 60);
    lb.link = "b";
    lb.volume = 0.8;
    Clip music = clip("C", 5, 120);
    // At 30 frames a second, frame 30 is 1 s, written as a delay of 48000 samples at 48 kHz. The
    // 120 frames last 4 s, so a fade of 30 frames starts at 3 s and lasts 1 s.
    music.start = 30;
    music.fade_out = 30;
    doc.tracks = {track({a, b}), track({la, lb}, "audio"), track({music}, "audio")};
    auto plan = must_plan(doc, sources);
    EXPECT_EQ(plan.total_frames(), 150u);
    // Each clip is padded first and trimmed second, so a source that ends early still fills its
    // exact frame count and sound length; concat would otherwise let picture and sound drift
    // apart. In the mix, duration=first ties the length to the clips' sound, and normalize=0 keeps
    // amix from lowering the levels.
    const std::string graph =
        "[0:v:0]fps=30,scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,"
        "setsar=1,format=yuv420p,tpad=stop_mode=clone:stop_duration=2,trim=end_frame=90,setpts=PTS-STARTPTS[v0];"
        "[0:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,apad,atrim=end=3.000000,"
        "asetpts=PTS-STARTPTS[a0];"
        "[1:v:0]fps=30,scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,"
        "setsar=1,format=yuv420p,tpad=stop_mode=clone:stop_duration=2,trim=end_frame=60,setpts=PTS-STARTPTS[v1];"
        "[1:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,apad,atrim=end=2.000000,"
        "asetpts=PTS-STARTPTS,volume=0.80[a1];"
        "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]"
        ";[2:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,apad,atrim=end=4.000000,"
        "asetpts=PTS-STARTPTS,afade=t=out:st=3.000000:d=1.000000,adelay=delays=48000S:all=1[m0]"
        ";[a][m0]amix=inputs=2:duration=first:normalize=0[am]";
    // -ss and -t stand before their -i because ffmpeg applies them to the input that follows. Each
    // input is read for half a second more than its clip lasts, so 90 frames give 3.5. The output
    // format is named with -f since the temporary name ends in .rendering, from which ffmpeg
    // cannot tell it.
    const std::vector<std::string> expect{"-hide_banner",
                                          "-nostdin",
                                          "-y",
                                          "-v",
                                          "error",
                                          "-progress",
                                          "pipe:1",
                                          "-nostats",
                                          "-ss",
                                          "0.000000",
                                          "-t",
                                          "3.500000",
                                          "-i",
                                          "/m/A.mp4",
                                          "-ss",
                                          "1.990000",
                                          "-t",
                                          "2.500000",
                                          "-i",
                                          "/m/B.mp4",
                                          "-ss",
                                          "5.000000",
                                          "-t",
                                          "4.500000",
                                          "-i",
                                          "/m/C.wav",
                                          "-filter_complex",
                                          graph,
                                          "-map",
                                          "[v]",
                                          "-map",
                                          "[am]",
                                          "-r",
                                          "30",
                                          "-frames:v",
                                          "150",
                                          "-c:v",
                                          "libx264",
                                          "-preset",
                                          "medium",
                                          "-crf",
                                          "18",
                                          "-pix_fmt",
                                          "yuv420p",
                                          "-c:a",
                                          "aac",
                                          "-b:a",
                                          "192k",
                                          "-movflags",
                                          "+faststart",
                                          "-f",
                                          "mp4",
                                          "/m/.out.mp4.rendering"};
    EXPECT_EQ(ffmpeg_export_args(plan, "/m/.out.mp4.rendering"), expect);
}

TEST(ExportGraph, TransitionsTemposAndRates) {
    const SourceTable sources{{"A", SourceFacts{"/m/A.mp4", 30, 0, 0, true}}};
    Doc doc;
    doc.fps = 30;
    Clip first = clip("A", 0, 10);
    Clip second = clip("A", 0, 6);
    second.enter = Transition{5};
    doc.tracks = {track({first, second})};
    auto plan = must_plan(doc, sources);
    // Fixing the split here makes the graph numbers below depend on these values alone.
    plan.clips[1].crossfade = Crossfade{2, 3};
    plan.clips[0].next_crossfade_after = 3;
    const auto args = ffmpeg_export_args(plan, "/o.mp4");
    // Index 11 is the -t value of the first input. The clip's 10 frames grow by the 3 after the
    // cut and one spare frame to 14.
    EXPECT_EQ(args[11], "0.966667") << "0.5 + 14/30";
    const std::string graph = export_filter_graph(plan);
    // The second clip starts at 0 in its source, so nothing earlier can be shown, and its first
    // frame is repeated for 2 + 1 frames. The fade covers 5 + 1 frames, 0.2 s, and starts at frame
    // 10 - 2 - 1 = 7, which is 0.233333 s. Sound is not crossfaded but joined in its own concat.
    // With no link track, both clips use the sound of their source.
    for (const char* piece : {"stop_duration=2.133333,trim=end_frame=14,", "tpad=start_mode=clone:start=3:",
                              "xfade=transition=fade:duration=0.200000:offset=0.233333[x1];",
                              "[x1]concat=n=1:v=1:a=0[v];[a0][a1]concat=n=2:v=0:a=1[a]"})
        EXPECT_NE(graph.find(piece), std::string::npos) << piece << "\n" << graph;

    Doc single = doc;
    single.tracks = {track({first})};
    // With no clip before it, a transition becomes a fade in. One extra frame is put in front, the
    // fade runs over 6 frames, and trimming the first one away leaves 10 frames that do not open
    // on the fully faded one. The sound fades over the plain 5 frames, 0.166667 s.
    single.tracks[0].clips[0].enter = Transition{5};
    const std::string faded = export_filter_graph(must_plan(single, sources));
    for (const char* piece :
         {"tpad=start_mode=clone:start=1:stop_mode=clone:stop_duration=2.000000,trim=end_frame=11,",
          ",fade=t=in:s=0:n=6,trim=start_frame=1,setpts=PTS-STARTPTS[v0];", ",afade=t=in:st=0:d=0.166667[a0];"})
        EXPECT_NE(faded.find(piece), std::string::npos) << piece << "\n" << faded;

    // A tempo beyond a factor of two is split into steps whose product is the speed: 2 × 2 for 4
    // and 0.5 × 0.5 for 0.25. The picture has its timestamps divided by the speed before fps
    // resamples them.
    for (const auto& [speed, tempo] :
         std::vector<std::pair<double, std::string>>{{4, ",atempo=2.0,atempo=2.000000,apad"},
                                                     {0.25, ",atempo=0.5,atempo=0.500000,apad"},
                                                     {1.5, "-STARTPTS)/1.500000,fps=30:round=up"}}) {
        Doc fast = single;
        fast.tracks[0].clips[0].enter.reset();
        fast.tracks[0].clips[0].speed = speed;
        const std::string text = export_filter_graph(must_plan(fast, sources));
        EXPECT_NE(text.find(tempo), std::string::npos) << speed << "\n" << text;
    }
    // Rates near the NTSC ones are written as exact fractions, since 29.97 as a decimal would
    // slowly drift. Other whole rates stay whole, and the rest get six decimals.
    for (const auto& [rate, text] : std::vector<std::pair<double, std::string>>{
             {25, "25"}, {29.97, "30000/1001"}, {59.94, "60000/1001"}, {12.5, "12.500000"}})
        EXPECT_EQ(frame_rate_text(rate), text);
}

TEST(ExportJobs, ProgressLinesErrorTailsAndTemporaries) {
    // Padding and one plus sign are accepted. A negative, empty, partly numeric or overflowing
    // count gives no value; the last line is one more than a 64-bit count can hold.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> lines{{"frame=  120", 120},
                                                                                  {"frame=+7", 7},
                                                                                  {"frame=-3", {}},
                                                                                  {"frame=", {}},
                                                                                  {"frame=12a", {}},
                                                                                  {"fps=25", {}},
                                                                                  {"frame=18446744073709551616", {}}};
    for (const auto& [line, frame] : lines) EXPECT_EQ(progress_frame(line), frame) << line;

    // Blank lines are dropped before the last three are taken, so the tail of a long log stays one
    // short sentence. A log with nothing but blanks gets a fixed text.
    EXPECT_EQ(error_tail("a\n\nb\nc\n"), "a \u00b7 b \u00b7 c");
    EXPECT_EQ(error_tail("x\ny\nz\nw"), "y \u00b7 z \u00b7 w");
    EXPECT_EQ(error_tail(" \n\n"), "ffmpeg stopped without saying why");

    EXPECT_EQ(export_temp_path("/p/cut.mp4"), std::filesystem::path("/p/.cut.mp4.rendering"));
    EXPECT_EQ(export_status_json(ExportStatus{ExportState::Running, 3, 9, "x.mp4", std::nullopt}).dump(),
              R"({"state":"running","frame":3,"total":9,"out":"x.mp4","error":null})");
    EXPECT_FALSE(cancel_export_job("no-such-job"));
    EXPECT_FALSE(export_job_status("no-such-job"));
}

}  // namespace
}  // namespace quorvane::server
