// Clips in a project on the real server: import, probe, passes and byte
// ranges, the path checks, and waveform peaks decoded once per file version.
#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/testing/raw_connection.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

// The method stays at the default of Call, and so does the token setting; a test that needs a
// request without the token builds its Call directly.
Server::Call get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Server::Call{.path = std::move(path), .headers = std::move(headers)};
}

Server::Call put(std::string path, std::string body) {
    return Server::Call{.method = "PUT", .path = std::move(path), .body = std::move(body)};
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps the bytes exact for comparing clips. A file that cannot be opened gives an
    // empty string, which processes_mentioning() relies on when a process ends while it looks.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs ffmpeg with lavfi sources into `out`.
void make_media(const std::vector<std::string>& args, const fs::path& out) {
    // -nostdin keeps ffmpeg from reading the test's input, and -y lets it overwrite an existing
    // file. The counting wrapper is only on the PATH given to the server, so clips made here do
    // not add to ffmpeg_runs().
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    base::CommandOptions options;
    options.timeout = std::chrono::seconds(60);
    auto run = base::run_command(argv, options);
    ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error().message);
}

// One second of 320x240 test picture at 25 fps with a sine tone.
void make_clip(const fs::path& out) {
    // The probe test reads 320, 240 and 25 back from this clip. The pixel format is named because
    // testsrc produces RGB frames, and -shortest ends the file with the shorter of the two
    // streams.
    make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=1", "-pix_fmt", "yuv420p", "-shortest"},
               out);
}

// SetUp() makes a project folder, puts an ffmpeg wrapper in front of the server's PATH and starts
// a server with that project open. Tests then send requests and compare the answers with the files
// on disk, the wrapper's run count or the running processes. Some tests rewrite the wrapper to
// hold ffmpeg back or to change folders as it starts.
class VideoE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // Links in the temporary path are resolved once, so that paths built from it match those
        // the server and /proc report.
        project = fs::canonical(projects.path());
        fs::create_directories(project / "media");
        fs::create_directories(tools.path());
        // An ffmpeg that counts its runs, in front of the real one.
        const auto counter = tools.path() / "runs";
        const auto wrapper = tools.path() / "ffmpeg";
        // Each run appends one line before ffmpeg starts, so a run is counted even while it is
        // still going. The real program is called by its full path; looked up through PATH, the
        // wrapper would find itself again. The temporary stream is closed at the end of the
        // statement, so the script is complete before anything runs it.
        std::ofstream(wrapper) << "#!/bin/sh\necho run >> '" << counter.string() << "'\nexec /usr/bin/ffmpeg \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        auto env = world.env();
        env["PATH"] =
            tools.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        start_server(env);
    }

    void start_server(const std::map<std::string, std::optional<std::string>>& env) {
        // A test may call this again with another environment; the earlier server is ended before
        // a new one starts on the same home.
        server.reset();
        server.emplace(world.home(), env);
        auto opened = server->send(json_post("/api/projects/open", {{"path", project.string()}}));
        ASSERT_EQ(opened.status, 200) << opened.body;
    }

    std::size_t ffmpeg_runs() const {
        // Before the first run the file does not exist, so no line is read and the count is 0.
        std::ifstream in(tools.path() / "runs");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    void expect_error(const net::ClientResponse& got, int status, const std::string& sentence) {
        EXPECT_EQ(got.status, status) << got.body;
        // Only the "error" member of a JSON body is compared. Answers in plain text or with an
        // empty body have to be checked by hand.
        EXPECT_EQ(body_json(got)["error"], sentence) << got.body;
    }

    World world;
    quorvane::testing::TempDir projects;
    quorvane::testing::TempDir tools;
    quorvane::testing::TempDir outside;
    fs::path project;
    // Declared last and so destroyed first: the server is gone before the temporary folders it
    // works in are removed.
    std::optional<Server> server;
};

TEST_F(VideoE2e, ImportedClipsAreProbedAndStreamedByRange) {
    make_clip(outside.path() / "clip.mp4");
    const std::string clip = read_file(outside.path() / "clip.mp4");
    // Makes sure the clip is long enough for the ranges below to be true parts of it.
    ASSERT_GT(clip.size(), 1000u);

    // The name decodes to C:\clips\My Clip?.mp4. The folders in front are dropped and the question
    // mark becomes an underscore, giving "My Clip_.mp4".
    auto odd = server->send(put("/api/video/import?name=C%3A%5Cclips%5CMy%20Clip%3F.mp4", clip));
    ASSERT_EQ(odd.status, 200) << odd.body;
    EXPECT_EQ(odd.body, R"({"path":"video/media/My Clip_.mp4"})");
    // The same name is sent three times; an import never overwrites an earlier clip but takes the
    // next free number, starting at 2.
    for (const char* expect : {"video/media/clip.mp4", "video/media/clip-2.mp4", "video/media/clip-3.mp4"}) {
        auto got = server->send(put("/api/video/import?name=clip.mp4", clip));
        ASSERT_EQ(got.status, 200) << got.body;
        EXPECT_EQ(body_json(got)["path"], expect);
    }
    EXPECT_EQ(read_file(project / "video/media/clip-3.mp4"), clip);
    expect_error(server->send(put("/api/video/import?name=notes.txt", "x")), 400,
                 "notes.txt is not a video or audio file the editor plays");
    // Nothing stands before the dot, so this counts as a name without an extension, not as an mp4
    // file.
    expect_error(server->send(put("/api/video/import?name=.mp4", "x")), 400,
                 ".mp4 is not a file name with an extension");

    // Over the usual 32 MiB body limit: streamed to disk whole.
    std::string big(40 << 20, '\0');
    // The first byte of every 4096-byte block holds the low 8 bits of the block's number: offset
    // 4096 gets 1, offset 8192 gets 2, and the count starts again at 0 after 256 blocks. A block
    // that is lost or swapped with its neighbour then changes the content, which zeros alone would
    // not show.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
    auto large = server->send(put("/api/video/import?name=big.wav", big));
    ASSERT_EQ(large.status, 200) << large.body;
    EXPECT_EQ(fs::file_size(project / "video/media/big.wav"), big.size());
    EXPECT_EQ(read_file(project / "video/media/big.wav"), big);
    // A name with a leading dot would be a temporary left over from one of the imports, including
    // the refused ones.
    for (const auto& entry : fs::directory_iterator(project / "video/media"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

    auto probe = server->send(get("/api/video/probe?path=video/media/clip.mp4"));
    ASSERT_EQ(probe.status, 200) << probe.body;
    auto answer = body_json(probe);
    EXPECT_EQ(answer["probe"]["video"]["width"], 320);
    EXPECT_EQ(answer["probe"]["video"]["height"], 240);
    EXPECT_EQ(answer["probe"]["video"]["fps"], 25.0);
    EXPECT_TRUE(answer["probe"]["audio"].is_object());
    EXPECT_EQ(answer["probe"]["bytes"], clip.size());
    EXPECT_TRUE(answer["unavailable"].is_null());

    auto pass = server->send(json_post("/api/video/pass", {{"path", "video/media/clip.mp4"}}));
    ASSERT_EQ(pass.status, 200) << pass.body;
    const std::string id = body_json(pass)["pass"];
    // A pass is 64 lowercase hexadecimal digits. It stands in the address in place of the clip's
    // path.
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string size = std::to_string(clip.size());

    // Media elements cannot send the local token: the stream route needs none.
    auto head = server->send(
        Server::Call{.path = "/api/video/stream/" + id, .headers = {{"Range", "bytes=0-99"}}, .with_token = false});
    EXPECT_EQ(head.status, 206);
    // Both ends of a byte range are inclusive, so 0-99 is 100 bytes, matching substr(0, 100).
    EXPECT_EQ(head.headers.value_or("content-range", ""), "bytes 0-99/" + size);
    EXPECT_EQ(head.headers.value_or("content-type", ""), "video/mp4");
    EXPECT_EQ(head.headers.value_or("accept-ranges", ""), "bytes");
    EXPECT_EQ(head.headers.value_or("cache-control", ""), "no-store");
    EXPECT_EQ(head.body, clip.substr(0, 100));

    // A range without a start asks for the last bytes, here the final 10.
    auto tail = server->send(get("/api/video/stream/" + id, {{"Range", "bytes=-10"}}));
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, clip.substr(clip.size() - 10));

    auto past = server->send(get("/api/video/stream/" + id, {{"Range", "bytes=" + size + "-"}}));
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.headers.value_or("content-range", ""), "bytes */" + size);
    EXPECT_EQ(past.body, "");

    auto whole = server->send(get("/api/video/stream/" + id));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, clip);

    EXPECT_EQ(server->send(Server::Call{.method = "DELETE", .path = "/api/video/pass/" + id}).status, 204);
    expect_error(server->send(get("/api/video/stream/" + id)), 404, "No such pass");
    // Deleting a pass that is already gone answers 204 as well, so a client may repeat the
    // request.
    EXPECT_EQ(server->send(Server::Call{.method = "DELETE", .path = "/api/video/pass/" + id}).status, 204);

    auto again = server->send(json_post("/api/video/pass", {{"path", "video/media/clip-2.mp4"}}));
    // The file goes after the pass was given. The pass itself is still known, so the sentence
    // differs from the one for an unknown pass.
    fs::remove(project / "video/media/clip-2.mp4");
    expect_error(server->send(get("/api/video/stream/" + std::string(body_json(again)["pass"]))), 404,
                 "The file this pass opens is gone");
}

TEST_F(VideoE2e, AnUploadCutOffMidwayLeavesNoFileBehind) {
    // A raw connection is needed to announce 10,000,000 bytes, send only 300,000 of them and then
    // hang up.
    auto connection = quorvane::testing::RawConnection::open(server->port());
    ASSERT_TRUE(connection);
    const std::string head =
        "PUT /api/video/import?name=cut.mp4 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
        "\r\nx-quorvane-token: " + server->door_token() + "\r\nContent-Length: 10000000\r\n\r\n";
    ASSERT_TRUE(connection->send(head + std::string(300000, 'x')));
    const auto media = project / "video/media";
    // Counts each name that contains "cut", which covers both the temporary and the final file.
    // Until the import has created the folder, the error code makes the listing empty and the
    // count 0 instead of throwing.
    const auto leftovers = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(media, ec))
            if (entry.path().filename().string().find("cut") != std::string::npos) ++n;
        return n;
    };
    // The upload is underway: its temporary is there, the final name is not.
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return leftovers() == 1; }, std::chrono::seconds(20)));
    EXPECT_FALSE(fs::exists(media / "cut.mp4"));
    // Closes the connection in the middle of the body, which is the only sign the server gets that
    // the rest will not come.
    connection.reset();
    EXPECT_TRUE(quorvane::testing::wait_until([&] { return leftovers() == 0; }, std::chrono::seconds(20)));
}

TEST_F(VideoE2e, PathsLeadingOutOfTheProjectAreRefused) {
    make_clip(outside.path() / "outside.mp4");
    // The link's own path lies inside the project and only its target is outside, so a check of
    // the path's text would let it through; the real location has to be compared.
    fs::create_symlink(outside.path() / "outside.mp4", project / "inside.mp4");
    // A folder with a clip's extension is inside the project but is not a file, so it gets its own
    // sentence.
    fs::create_directories(project / "folder.mp4");
    const std::string absolute = (outside.path() / "outside.mp4").string();
    for (const std::string& path : {std::string("../outside.mp4"), absolute, std::string("inside.mp4")}) {
        expect_error(server->send(json_post("/api/video/pass", {{"path", path}})), 404,
                     "Path outside project: " + path);
        expect_error(server->send(get("/api/video/probe?path=" + path)), 404, "Path outside project: " + path);
    }
    expect_error(server->send(json_post("/api/video/pass", {{"path", "folder.mp4"}})), 404, "No file at folder.mp4");
}

TEST_F(VideoE2e, PeaksOfAClipAreDecodedOncePerVersion) {
    make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-c:a", "pcm_s16le"},
               outside.path() / "tone.wav");
    auto imported = server->send(put("/api/video/import?name=tone.wav", read_file(outside.path() / "tone.wav")));
    ASSERT_EQ(imported.status, 200) << imported.body;

    // Read after the import, so that only runs caused by asking for peaks are counted. Two rounds
    // may add one run in total: the second is answered without decoding again.
    const std::size_t before = ffmpeg_runs();
    for (int round = 0; round < 2; ++round) {
        auto got = server->send(get("/api/video/peaks?path=video/media/tone.wav"));
        ASSERT_EQ(got.status, 200) << got.body;
        auto answer = body_json(got);
        EXPECT_EQ(answer["rate"], 50);
        auto peaks = base::base64_decode(answer["peaks"].get<std::string>());
        ASSERT_TRUE(peaks);
        // 50 peaks a second over 2 seconds make 100 values of one byte each; index 50 lies one
        // second in, well inside the tone.
        EXPECT_EQ(peaks->size(), 100u);
        EXPECT_GT((*peaks)[50], 20) << "a steady tone";
    }
    EXPECT_EQ(ffmpeg_runs(), before + 1);

    auto missing = server->send(get("/api/video/peaks"));
    EXPECT_EQ(missing.status, 400);
    // A missing query parameter is answered in plain text, so expect_error(), which reads JSON,
    // does not fit here.
    EXPECT_EQ(missing.body, "Failed to deserialize query string: missing field `path`");
}

// Many cuts of one long clip ask for its sound at once (a timeline opened
// again, cuts added while the first is still read): one decode answers them
// all. The decode is held at its start until every ask has been sent.
TEST_F(VideoE2e, PeaksAskedForAtOnceAreDecodedOnce) {
    make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=60", "-c:a", "pcm_s16le"},
               outside.path() / "long.wav");
    auto imported = server->send(put("/api/video/import?name=long.wav", read_file(outside.path() / "long.wav")));
    ASSERT_EQ(imported.status, 200) << imported.body;
    const auto gate = tools.path() / "gate";
    // Creates the empty lock file, which has to exist before it can be opened for reading below.
    std::ofstream(gate).close();
    base::Fd held(::open(gate.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    // While the test holds this exclusive lock, the wrapper's "flock -s" cannot get its shared
    // one, and ffmpeg does not start.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // The run is recorded before the wait for the gate, so ffmpeg_runs() rises while the decode is
    // still held. Rewriting the existing file keeps the execute permission given in SetUp().
    std::ofstream(tools.path() / "ffmpeg")
        << "#!/bin/sh\necho run >> '" << (tools.path() / "runs").string() << "'\nflock -s '" << gate.string()
        << "' true\nexec /usr/bin/ffmpeg \"$@\"\n";
    const std::size_t before = ffmpeg_runs();

    constexpr int kAsks = 8;
    // Raw connections let all the requests be sent before any answer is read; a client that waits
    // for each answer would stop at the first, as the gate is still closed.
    std::vector<quorvane::testing::RawConnection> asks;
    for (int i = 0; i < kAsks; ++i) {
        auto connection = quorvane::testing::RawConnection::open(server->port());
        ASSERT_TRUE(connection);
        // "Connection: close" makes the server end the connection after its answer, which is what
        // read_until_closed() waits for.
        ASSERT_TRUE(connection->send("GET /api/video/peaks?path=video/media/long.wav HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(server->port()) + "\r\nx-quorvane-token: " + server->door_token() +
                                     "\r\nConnection: close\r\n\r\n"));
        asks.push_back(std::move(*connection));
    }
    // Waits for "more than before" and not for exactly one, so that extra decodes do not stall the
    // test here but show up in the last check.
    ASSERT_TRUE(quorvane::testing::wait_until([&] { return ffmpeg_runs() > before; }, std::chrono::seconds(60)));
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);

    std::optional<std::string> first;
    for (auto& ask : asks) {
        const std::string answer = ask.read_until_closed(std::chrono::seconds(120));
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
        // The body begins after the blank line that ends the headers; the 4 skips its two line
        // ends.
        const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
        if (!first) first = body;
        EXPECT_EQ(body, *first) << "every ask gets the same peaks";
    }
    auto peaks = base::base64_decode(nlohmann::json::parse(*first)["peaks"].get<std::string>());
    ASSERT_TRUE(peaks);
    // 60 seconds at 50 peaks a second.
    EXPECT_EQ(peaks->size(), 3000u);
    EXPECT_EQ(ffmpeg_runs(), before + 1) << "one decode for all " << kAsks << " asks";
}

// Processes whose command line mentions `needle`.
std::size_t processes_mentioning(const std::string& needle) {
    std::size_t found = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries of /proc whose names consist of digits only; the others are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read. Its command line then reads as
        // empty and is not counted.
        std::string cmdline = read_file(entry.path() / "cmdline");
        // Arguments in cmdline are separated by zero bytes; turned into spaces, they let a needle
        // run across several arguments.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(needle) != std::string::npos) ++found;
    }
    return found;
}

nlohmann::json two_clip_export(const std::string& out, std::uint32_t width = 320) {
    // Both clips use the same source and are 30 and 20 frames long, 50 in total. The second enters
    // over 10 frames, and the finished export still has 50, so this does not shorten the timeline.
    nlohmann::json first = {{"id", "c1"}, {"source", "s"}, {"in", 0}, {"length", 30}};
    nlohmann::json second = {{"id", "c2"}, {"source", "s"}, {"in", 0.2}, {"length", 20}, {"enter", {{"frames", 10}}}};
    return {{"doc",
             {{"fps", 30},
              {"sources", {{{"id", "s"}, {"path", "media/clip.mp4"}}}},
              {"tracks", {{{"clips", {first, second}}}}}}},
            {"width", width},
            {"height", 240},
            {"fit", "fit"},
            {"out", out}};
}

TEST_F(VideoE2e, ATimelineExportsToAnMp4WithEveryFrame) {
    make_clip(project / "media/clip.mp4");
    // The Exports folder does not exist yet, so the export has to create it. The extension in
    // capitals is accepted and kept in the file name.
    auto started = server->send(json_post("/api/video/export", two_clip_export("Exports/Final.MP4")));
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = body_json(started)["id"];
    EXPECT_EQ(id.size(), 16u);
    std::string status;
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            // The answer is kept as text, so that the whole body, with the order of its members,
            // can be compared at the end.
            status = server->send(get("/api/video/export/" + id)).body;
            return nlohmann::json::parse(status, nullptr, false)["state"] != "running";
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(status, R"({"state":"done","frame":50,"total":50,"out":"Exports/Final.MP4","error":null})");
    ASSERT_TRUE(fs::exists(project / "Exports/Final.MP4"));
    // While it is made, an export lies beside its target as a dot, the file name and ".rendering";
    // when done, only the target may remain.
    EXPECT_FALSE(fs::exists(project / "Exports/.Final.MP4.rendering"));
    // -count_frames makes ffprobe decode the video and count what it finds, so the 50 does not
    // rest on what the file says about itself.
    auto frames =
        base::run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", (project / "Exports/Final.MP4").string()});
    ASSERT_TRUE(frames);
    EXPECT_EQ(std::string(base::trim_unicode_whitespace(frames->stdout_text)), "50");

    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expect_error(server->send(get("/api/video/export/" + upper)), 404, "No such export");
}

TEST_F(VideoE2e, ExportRequestsThatCannotBeMadeAreRefused) {
    make_clip(project / "media/clip.mp4");
    // Each request below spoils one thing in a body that is otherwise complete, so the sentence
    // can be tied to that one cause.
    expect_error(server->send(json_post("/api/video/export", two_clip_export("../x.mp4"))), 400,
                 "../x.mp4 is outside the project");
    expect_error(server->send(json_post("/api/video/export", two_clip_export("a.mov"))), 400,
                 "An export is an .mp4 file");
    // 1921 lies within the allowed range but is odd; the height of 240 is fine.
    expect_error(server->send(json_post("/api/video/export", two_clip_export("b.mp4", 1921))), 400,
                 "1921 \u00d7 240 is not a size H.264 takes: both must be even, from 16 to 8192");
    expect_error(server->send(json_post("/api/video/export", two_clip_export("media/clip.mp4"))), 400,
                 "media/clip.mp4 is one of the timeline's own sources: an export cannot be written over it");

    auto stretch = two_clip_export("c.mp4");
    stretch["fit"] = "stretch";
    // A value the request's type does not know is answered with 422 while the body is read; the
    // earlier cases were well formed and got 400 for what they asked.
    auto refused = server->send(json_post("/api/video/export", stretch));
    EXPECT_EQ(refused.status, 422);
    EXPECT_NE(refused.body.find("unknown variant `stretch`, expected `fit` or `fill`"), std::string::npos)
        << refused.body;

    auto fractional = two_clip_export("c.mp4");
    // The JSON library writes this as 2.0, not 2. A length must be sent as an integer, so even a
    // fraction of zero is refused.
    fractional["doc"]["tracks"][0]["clips"][0]["length"] = 2.0;
    EXPECT_EQ(server->send(json_post("/api/video/export", fractional)).status, 422);
}

// An import, an export or a read of a clip that names its project
// (?project=, as the Video Editor sends it) is done only while that project
// is the open one: naming another is refused with 409 before anything is
// made or read, so no clip lands, no export starts, and no probe, sound or
// pass of the open project's clip of that path is given.
TEST_F(VideoE2e, ImportsAndExportsNamingAnotherProjectMakeNothing) {
    make_clip(project / "media/clip.mp4");
    // No such folder is created. The answer is 409 all the same, since the name is compared with
    // the open project.
    const std::string other = (project.parent_path() / "other").string();
    const std::string refusal = "The project " + other + " is not the open one";
    struct Case {
        std::string what;
        Server::Call call;
    };
    const std::vector<Case> cases{
        {"an import", put("/api/video/import?name=named.mp4&project=" + other, read_file(project / "media/clip.mp4"))},
        {"an export", Server::Call{.method = "POST",
                                   .path = "/api/video/export?project=" + other,
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = two_clip_export("named.mp4").dump()}},
        {"a probe", get("/api/video/probe?path=media/clip.mp4&project=" + other)},
        {"the peaks", get("/api/video/peaks?path=media/clip.mp4&project=" + other)},
        {"a pass", json_post("/api/video/pass?project=" + other, {{"path", "media/clip.mp4"}})},
    };
    // Taken before the refused requests; an equal count afterwards shows that none of them, the
    // peaks included, started ffmpeg.
    const auto runs = ffmpeg_runs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_error(server->send(c.call), 409, refusal);
    }
    // The first import would create this folder, so its absence shows that the refused one did not
    // get as far as preparing a place for the clip.
    EXPECT_FALSE(fs::exists(project / "video"));
    EXPECT_FALSE(fs::exists(project / "named.mp4"));
    EXPECT_EQ(ffmpeg_runs(), runs);
    // naming the open one, an import is made as without it
    auto named = server->send(put("/api/video/import?name=named.mp4&project=" + project.string(), "x"));
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(named.body, R"({"path":"video/media/named.mp4"})");
    // and so are the reads, byte for byte
    for (const std::string route : {"/api/video/probe?path=media/clip.mp4", "/api/video/peaks?path=media/clip.mp4"}) {
        auto plain = server->send(get(route));
        ASSERT_EQ(plain.status, 200) << route << " " << plain.body;
        EXPECT_EQ(server->send(get(route + "&project=" + project.string())).body, plain.body) << route;
    }
    auto pass = server->send(json_post("/api/video/pass?project=" + project.string(), {{"path", "media/clip.mp4"}}));
    EXPECT_EQ(pass.status, 200) << pass.body;
}

TEST_F(VideoE2e, AStoppedExportLeavesNothingBehind) {
    // A minute of video gives the export enough work to be still running when it is asked for
    // again and then stopped. The ultrafast preset only shortens the making of this source.
    make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=60", "-f", "lavfi", "-i",
                "sine=frequency=440:duration=60", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-shortest"},
               project / "media/long.mp4");
    const nlohmann::json body = long_export_body("media/long.mp4", "Long.mp4");
    auto started = server->send(json_post("/api/video/export", body));
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = body_json(started)["id"];
    // Two exports to the same file would write over each other, so the second is refused for as
    // long as the first is running.
    expect_error(server->send(json_post("/api/video/export", body)), 409, "Long.mp4 is already being exported");
    EXPECT_EQ(body_json(server->send(get("/api/video/export/" + id)))["state"], "running");

    EXPECT_EQ(server->send(Server::Call{.method = "DELETE", .path = "/api/video/export/" + id}).status, 204);
    nlohmann::json status;
    // The 204 does not mean that the export has already ended, so the state is polled until it
    // leaves "running".
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            status = body_json(server->send(get("/api/video/export/" + id)));
            return status["state"] != "running";
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(status["state"], "cancelled");
    // Stopping is not a failure: the state is "cancelled" and no error is set.
    EXPECT_TRUE(status["error"].is_null());
    EXPECT_FALSE(fs::exists(project / ".Long.mp4.rendering"));
    EXPECT_FALSE(fs::exists(project / "Long.mp4"));
    // The temporary's name stands in for the ffmpeg process that writes it; finding no such
    // command line shows that the process was ended too.
    EXPECT_EQ(processes_mentioning(".Long.mp4.rendering"), 0u);
    // Stopping an export that has already ended is accepted as well.
    EXPECT_EQ(server->send(Server::Call{.method = "DELETE", .path = "/api/video/export/" + id}).status, 204);
}

// The export's folder changes after the export was checked and before the
// finished file is put in place (here: as ffmpeg starts). The export is
// reported failed and lands nowhere: not through a link, not in the folder
// where it was moved to, and no temporary is left behind.
TEST_F(VideoE2e, AnExportWhoseFolderChangesWhileItIsMadeIsNotPutInPlace) {
    make_clip(project / "media/clip.mp4");
    fs::create_directories(project / "elsewhere");
    struct Case {
        std::string folder;
        std::string change;  // shell words run with the folder as $F
    };
    const std::string away = outside.path().string();
    // The folder is replaced by a link out of the project, replaced by a link to another folder
    // within it, moved away, or deleted. The second case shows that a link is refused even when
    // its target lies inside the project.
    const std::vector<Case> cases = {
        {"linked-out", "mv \"$F\" \"$F.old\" && ln -s '" + away + "' \"$F\""},
        {"linked-in", "mv \"$F\" \"$F.old\" && ln -s '" + (project / "elsewhere").string() + "' \"$F\""},
        {"moved", "mv \"$F\" \"$F.old\""},
        {"removed", "rm -r \"$F\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = project / c.folder;
        // The test does not create the folder; the export has to make it before it starts ffmpeg,
        // or there would be nothing to move. If the change fails, exit 9 ends the run, so ffmpeg
        // never works with an unchanged folder and the case cannot pass by accident.
        std::ofstream(tools.path() / "ffmpeg") << "#!/bin/sh\nF='" << folder.string() << "'\n"
                                               << c.change << " || exit 9\nexec /usr/bin/ffmpeg \"$@\"\n";
        const std::string out = c.folder + "/Final.mp4";
        auto started = server->send(json_post("/api/video/export", two_clip_export(out)));
        ASSERT_EQ(started.status, 200) << started.body;
        const std::string id = body_json(started)["id"];
        nlohmann::json status;
        ASSERT_TRUE(quorvane::testing::wait_until(
            [&] {
                status = body_json(server->send(get("/api/video/export/" + id)));
                return status["state"] != "running";
            },
            std::chrono::seconds(120)));
        EXPECT_EQ(status["state"], "failed");
        EXPECT_EQ(status["error"], out +
                                       " was not put in place: its folder was moved, removed or replaced by a "
                                       "link while the export was made");
        // These are the places where the video or its temporary could have landed. The ".old"
        // folder is missing in the "removed" case; the error code then makes the listing empty.
        for (const fs::path& place : {outside.path(), project / "elsewhere", fs::path(folder.string() + ".old")}) {
            std::vector<std::string> left;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(place, ec)) left.push_back(entry.path().filename());
            EXPECT_TRUE(left.empty()) << place << " holds " << (left.empty() ? "" : left.front());
        }
    }
}

// The finished export is renamed into place and then its folder's sync fails
// (a disk that errs). The video is whole and there: the export is done, with
// the warning that it may not survive a power loss, not a failure.
TEST_F(VideoE2e, AnExportWhoseFolderCannotBeSyncedIsDoneWithAWarning) {
    make_clip(project / "media/clip.mp4");
    fs::create_directories(project / "Unsynced");
    // Starts again from the world's environment, without the PATH set in SetUp(), so the counting
    // wrapper is not put in front here.
    auto env = world.env();
    env["LD_PRELOAD"] = QV_FAIL_FOLDER_SYNC_LIB;
    const auto failing = tools.path() / "failing-folder";
    // The preloaded library compares this text exactly with the path behind the descriptor, so it
    // is written without a line end and built from the canonical project path.
    std::ofstream(failing) << (project / "Unsynced").string();
    env["QV_FAIL_FOLDER_SYNC_FILE"] = failing.string();
    // The environment is fixed when a process starts, so the server from SetUp() has to be
    // replaced for the preload to take effect.
    start_server(env);
    auto started = server->send(json_post("/api/video/export", two_clip_export("Unsynced/Final.mp4")));
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = body_json(started)["id"];
    nlohmann::json status;
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            status = body_json(server->send(get("/api/video/export/" + id)));
            return status["state"] != "running";
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(status["state"], "done") << status.dump();
    EXPECT_EQ(status["frame"], 50);
    // "error" carries the warning here although the state is "done", so a reader of the status
    // must go by the state. The text in brackets is the system's wording for EIO, which the
    // preloaded fsync returns.
    EXPECT_EQ(status["error"],
              "Unsynced/Final.mp4 is in place, but its folder could not be synced (Input/output error): it may "
              "not survive a power loss or a crash.");
    EXPECT_TRUE(fs::exists(project / "Unsynced/Final.mp4"));
    EXPECT_FALSE(fs::exists(project / "Unsynced/.Final.mp4.rendering"));
}

}  // namespace
}  // namespace quorvane::server::e2e
