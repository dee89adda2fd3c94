// quorvane_desktop_call end to end: unknown names, argument failures, the
// downloads, external files, tokens and opened copies, with every user folder
// in a temporary folder and a recording handler standing in for the user's
// default applications, so the suite never launches a real program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace {

using json = nlohmann::ordered_json;
using quorvane::testing::TempDir;
namespace stdfs = std::filesystem;

// Each test hands a list of JSON calls to run(), which starts the program once, feeds it one call
// per line on standard input and parses each line of its standard output as JSON. answer() then
// picks a line by its id, so the checks do not depend on the order of the answers. What a test's
// runs share is the temporary folder: the constructor fills it before the first run, and a second
// run in the same test sees the files left by the first. Each test gets a fixture of its own.
class DesktopCall : public ::testing::Test {
protected:
    // dir_ is declared last in the class but is still constructed before this body runs, so paths
    // below it can be used here.
    DesktopCall() {
        stdfs::create_directories(dir_ / "home");
        stdfs::create_directories(dir_ / "tmp");
        // run() leaves XDG_DOWNLOAD_DIR unset; a test that saves downloads points it at this
        // folder.
        stdfs::create_directories(dir_ / "downloads");
        // The one default application: a script that records what it was asked to open.
        const auto recorder = dir_.write(
            "bin/record-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir_ / "opened.txt").string() + "'\n");
        // The desktop entry starts the script by its path, so the script needs its execute bit;
        // owner_all is 0700.
        stdfs::permissions(recorder, stdfs::perms::owner_all);
        // run() points both XDG data variables at data, and desktop entries are looked up in
        // applications below it. %u in Exec is replaced by the one file or URL to open, which the
        // script appends to opened.txt as a line.
        dir_.write("data/applications/qv-record.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                       " %u\nMimeType=text/plain;application/octet-stream;x-scheme-handler/https;\n");
        // A link is looked up by its scheme as the type x-scheme-handler/https and a file by its
        // content type, so both kinds lead to the same script.
        dir_.write("config/mimeapps.list",
                   "[Default Applications]\ntext/plain=qv-record.desktop\napplication/octet-stream=qv-record.desktop\n"
                   "x-scheme-handler/https=qv-record.desktop\n");
    }

    struct Run {
        // Stays -1 when the program could not be run or ended without an exit code, as after a
        // signal, so a check against 0 fails in those cases too.
        int exit_code = -1;
        std::vector<json> lines;
        std::string stderr_text;
        // The answer line of call `id`.
        json answer(const json& id) const {
            // Lines without an id are passed over, and the first line with a matching id wins.
            for (const auto& line : lines)
                if (line.contains("id") && line.at("id") == id) return line;
            // The result is null when no line matches. at() and value() throw on null, so reading
            // a missing answer fails the test at that point.
            return json();
        }
    };

    // `wrapper` comes before the program on its command line (a shell that
    // sets a limit first, say).
    Run run(const std::vector<json>& calls, std::map<std::string, std::optional<std::string>> env = {},
            std::vector<std::string> wrapper = {}) {
        std::string input;
        // dump() escapes line breaks and NUL characters inside strings, so each call stays on one
        // line even when a file name in it holds a line break.
        for (const auto& c : calls) input += c.dump() + "\n";
        quorvane::base::CommandOptions options;
        options.stdin_data = input;
        options.timeout = std::chrono::seconds(60);
        // What the program opens with the default application is the user's and
        // outlives it, as from the window: a launch still starting as the program
        // ends (a busy machine) is not taken down with its group.
        options.kill_group_on_exit = false;
        // The HOME and DIRS variants name the same folders, so the applications installed on the
        // machine and their defaults stay out of the lookup. The bus address names no bus that
        // could be reached.
        options.spawn.env = {{"HOME", (dir_ / "home").string()},
                             {"TMPDIR", (dir_ / "tmp").string()},
                             {"XDG_DATA_HOME", (dir_ / "data").string()},
                             {"XDG_DATA_DIRS", (dir_ / "data").string()},
                             {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                             {"XDG_CONFIG_DIRS", (dir_ / "config").string()},
                             {"XDG_DOWNLOAD_DIR", std::nullopt},
                             {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
        // Applied after the fixed entries, so a test's value wins: passing XDG_DOWNLOAD_DIR
        // replaces the unset entry above, and passing TMPDIR replaces the folder made by the
        // constructor.
        for (auto& [k, v] : env) options.spawn.env[k] = v;
        // The program goes last. Without a wrapper it is the whole command; after "bash -c script"
        // it becomes the script's $0, which the script can then exec.
        wrapper.push_back(QV_DESKTOP_CALL_BIN);
        auto ran = quorvane::base::run_command(wrapper, options);
        Run result;
        // A function that returns a value cannot use ASSERT, so the failure is recorded here and
        // the empty result, with exit code -1, is returned on the next line.
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
        if (!ran) return result;
        result.exit_code = ran->status.code.value_or(-1);
        result.stderr_text = ran->stderr_text;
        std::istringstream out(ran->stdout_text);
        // parse() throws on a line that is not JSON, an empty one included, so stray text on
        // standard output fails the test.
        for (std::string line; std::getline(out, line);) result.lines.push_back(json::parse(line));
        return result;
    }

    TempDir dir_;
};

// A null args leaves the key out altogether. That is a different request from one with an empty
// object, which sends args without any keys in it.
json call(int id, const std::string& cmd, json args = nullptr) {
    json c{{"id", id}, {"cmd", cmd}};
    if (!args.is_null()) c["args"] = std::move(args);
    return c;
}

// Names match exactly: a capital letter or a trailing space makes an unknown command. A refused
// call is answered with an error, and the program goes on to the next call and still exits with 0.
TEST_F(DesktopCall, UnknownNamesAndArgumentFailuresAnswerThePagesTexts) {
    auto ran = run({call(1, "Local_token"),
                    call(2, "local_token "),
                    call(3, "composer_list"),
                    call(4, "composer_get_flow", json::object()),
                    call(5, "composer_get_flow", {{"id", nullptr}}),
                    {{"id", 6}, {"cmd", "open_external"}, {"body_b64", "AQID"}},
                    call(7, "recorder_supported")});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_EQ(ran.answer(1), json({{"id", 1}, {"error", "Command Local_token not found"}}));
    // The name is quoted as it was sent, so its trailing space and the space before "not" make
    // two.
    EXPECT_EQ(ran.answer(2), json({{"id", 2}, {"error", "Command local_token  not found"}}));
    EXPECT_EQ(ran.answer(3), json({{"id", 3}, {"error", "Command composer_list not found"}}));
    // A key that is absent and a key that is null fail with different texts; both name the key and
    // the command.
    EXPECT_EQ(ran.answer(4).at("error"),
              "invalid args `id` for command `composer_get_flow`: command composer_get_flow "
              "missing required key id");
    EXPECT_EQ(ran.answer(5).at("error"),
              "invalid args `id` for command `composer_get_flow`: invalid type: null, expected a string");
    // This call carries raw bytes in body_b64 instead of args, so there is no object to take url
    // from, and the message says so.
    EXPECT_EQ(ran.answer(6).at("error"),
              "invalid args `url` for command `open_external`: command open_external "
              "expected a value for key url but the IPC call used a bytes payload");
    // Compared as text: ordered_json keeps the keys in the order they arrived, so the order of the
    // fields and the explicit null are checked along with the values.
    EXPECT_EQ(ran.answer(7).dump(), R"({"id":7,"ok":{"supported":true,"reason":null,"how":"webview"}})");
    // The recording script makes this file on its first launch, so it is absent as long as nothing
    // was opened.
    EXPECT_FALSE(stdfs::exists(dir_ / "opened.txt"));
}

// Calls with the same file name follow each other, so the expected names rely on the calls being
// carried out in the order they are sent.
TEST_F(DesktopCall, DownloadsAreNumberedAndMediaImagesGoUnderTheUserFolder) {
    const auto downloads = (dir_ / "downloads").string();
    auto ran = run({call(1, "save_download", {{"filename", "report.pdf"}, {"bytesB64", "QUJD"}}),
                    call(2, "save_download", {{"filename", "report.pdf"}, {"bytesB64", "QUJD"}}),
                    call(3, "save_download", {{"filename", "archive.tar.gz"}, {"bytesB64", "QUJD"}}),
                    call(4, "save_download", {{"filename", "archive.tar.gz"}, {"bytesB64", "QUJD"}}),
                    call(5, "save_download", {{"filename", "x.bin"}, {"bytesB64", "QQ"}}),
                    call(6, "save_media_image", {{"filename", "shot.png"}, {"bytesB64", "QUJD"}}),
                    call(7, "save_media_image", {{"filename", "shot.png"}, {"bytesB64", "QUJD"}})},
                   {{"XDG_DOWNLOAD_DIR", downloads}});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_EQ(ran.answer(1).at("ok"), downloads + "/report.pdf");
    // The file without a number counts as the first, so the second one gets 2, not 1.
    EXPECT_EQ(ran.answer(2).at("ok"), downloads + "/report-2.pdf");
    EXPECT_EQ(ran.answer(3).at("ok"), downloads + "/archive.tar.gz");
    // The number goes before the last dot only: archive.tar.gz splits into archive.tar and .gz,
    // which gives archive.tar-2.gz.
    EXPECT_EQ(ran.answer(4).at("ok"), downloads + "/archive.tar-2.gz");
    // QUJD is base64 for ABC. Reading report.pdf back also shows that the second save did not
    // overwrite or extend the first.
    for (auto name : {"report.pdf", "report-2.pdf", "archive.tar-2.gz"})
        EXPECT_EQ(quorvane::testing::read_file(dir_ / "downloads" / name), "ABC") << name;
    // QQ lacks the == that would fill its group of four characters, and unpadded base64 is
    // refused.
    EXPECT_TRUE(ran.answer(5).at("error").get<std::string>().starts_with("bad base64: ")) << ran.answer(5);
    const auto images = dir_ / "home" / ".quorvane" / "media" / "images";
    // Images go below HOME even though XDG_DOWNLOAD_DIR is set, and are numbered in the same way.
    // The fixture does not make this folder; the save has to.
    EXPECT_EQ(ran.answer(6).at("ok"), (images / "shot.png").string());
    EXPECT_EQ(ran.answer(7).at("ok"), (images / "shot-2.png").string());
}

// A save that fails while it writes (a full disk; here a limit on file size)
// answers the failure and leaves no half-written file behind under the name
// it was to have. A save that fits still lands whole.
TEST_F(DesktopCall, ASaveThatFailsWhileItWritesLeavesNoPartOfTheFile) {
    const auto downloads = (dir_ / "downloads").string();
    const std::string big(8192, 'A');  // base64 of 6144 bytes, over the 2 KiB limit
    // ulimit -f counts blocks of 1024 bytes in bash, so a file may grow to 2048 bytes. Passing
    // that limit normally ends the process with the signal XFSZ; the trap ignores it, and exec
    // hands the ignored signal on to the program, so the write fails with an error that can be
    // answered.
    auto ran = run({call(1, "save_download", {{"filename", "big.bin"}, {"bytesB64", big}}),
                    call(2, "save_media_image", {{"filename", "big.png"}, {"bytesB64", big}}),
                    call(3, "save_download", {{"filename", "small.txt"}, {"bytesB64", "QUJD"}})},
                   {{"XDG_DOWNLOAD_DIR", downloads}}, {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\""});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    // This is the system's own text for the error. value() gives an empty string when the call
    // succeeded, so the comparison fails with the answer printed instead of throwing.
    EXPECT_EQ(ran.answer(1).value("error", ""), "File too large") << ran.answer(1);
    EXPECT_EQ(ran.answer(2).value("error", ""), "File too large") << ran.answer(2);
    EXPECT_EQ(ran.answer(3).at("ok"), downloads + "/small.txt");
    std::vector<std::string> saved;
    for (const auto& entry : stdfs::directory_iterator(downloads)) saved.push_back(entry.path().filename());
    // The whole folder is compared, not just the name big.bin, so a leftover under some other
    // name, such as a temporary one, would fail as well.
    EXPECT_EQ(saved, std::vector<std::string>{"small.txt"});
    EXPECT_FALSE(stdfs::exists(dir_ / "home" / ".quorvane" / "media" / "images" / "big.png"));
}

// The system stops a name at a NUL: such a name would be answered with a
// file that was never written, so it is refused. Line breaks stay.
TEST_F(DesktopCall, NamesWithANulAreRefusedAndLineBreaksKept) {
    const auto downloads = (dir_ / "downloads").string();
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold just "a". The seven characters are a, the NUL and b.txt.
    const std::string nul("a\0b.txt", 7);
    // This file exists so that the path sent in call 3, cut at its NUL, would name something
    // readable. Without the refusal the call could answer with the text of outside.txt for a path
    // that ends in .png.
    const std::string outside = dir_.write("outside.txt", "secret").string();
    auto ran = run({call(1, "save_download", {{"filename", nul}, {"bytesB64", "QUJD"}}),
                    call(2, "save_media_image", {{"filename", nul}, {"bytesB64", "QUJD"}}),
                    call(3, "read_external_file", {{"path", outside + std::string("\0.png", 5)}}),
                    call(4, "save_download", {{"filename", "two\nlines.txt"}, {"bytesB64", "QUJD"}})},
                   {{"XDG_DOWNLOAD_DIR", downloads}});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_EQ(ran.answer(1).at("error"), "a file name cannot hold a NUL character");
    EXPECT_EQ(ran.answer(2).at("error"), "a file name cannot hold a NUL character");
    EXPECT_EQ(ran.answer(3).at("error"), "a path cannot hold a NUL character");
    EXPECT_EQ(ran.answer(4).at("ok"), downloads + "/two\nlines.txt");
    std::vector<std::string> saved;
    for (const auto& entry : stdfs::directory_iterator(downloads)) saved.push_back(entry.path().filename());
    EXPECT_EQ(saved, std::vector<std::string>{"two\nlines.txt"});
    // "a" is what remains of the name when it is cut at the NUL.
    EXPECT_FALSE(stdfs::exists(dir_ / "home" / ".quorvane" / "media" / "images" / "a"));
}

// An opened copy's temporary folder may not exist yet: it is made with its
// missing parents.
TEST_F(DesktopCall, AnOpenedCopyMakesTheMissingParentsOfItsTemporaryFolder) {
    // The constructor makes tmp only, so "not", "made" and the folders below them are all missing
    // when the call arrives.
    const auto tmp = dir_ / "tmp" / "not" / "made";
    auto ran =
        run({call(1, "open_file_bytes", {{"name", "report.qvtest"}, {"base64", "QQ=="}})}, {{"TMPDIR", tmp.string()}});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    // An error answer has no "ok" and gives an empty string here, which stops the test on the next
    // line with the answer printed.
    const std::string copy = ran.answer(1).value("ok", "");
    ASSERT_FALSE(copy.empty()) << ran.answer(1);
    // A copy lies two levels below the temporary folder, at quorvane-open, then a folder of its
    // own, then the file; hence the two parent_path() steps.
    EXPECT_EQ(stdfs::path(copy).parent_path().parent_path(), tmp / "quorvane-open");
    EXPECT_EQ(quorvane::testing::read_file(copy), "A");
}

TEST_F(DesktopCall, ExternalFilesAreReadWholeAndProjectPathsAreSentBack) {
    // The length of 4 keeps the final zero byte, which the literal alone would lose. The bytes are
    // a UTF-16 byte order mark followed by the letter A.
    const auto file = dir_.write("outside/bom.bin", std::string("\xff\xfe\x41\x00", 4)).string();
    auto ran = run({call(1, "read_external_file", {{"path", file}}),
                    call(2, "read_external_bytes", {{"path", file}, {"projectRoot", nullptr}}),
                    call(3, "read_external_file", {{"path", "notes/a.txt"}})});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    // Content that is not taken as text comes back empty with binary set, while size still gives
    // the true count of 4 bytes.
    EXPECT_EQ(ran.answer(1).at("ok").dump(), R"({"content":"","path":")" + file + R"(","binary":true,"size":4})");
    // The bytes command returns the same file unchanged: FF FE 41 encodes to //5B and the last 00
    // to AA==.
    EXPECT_EQ(ran.answer(2).at("bytes_b64"), "//5BAA==");
    EXPECT_EQ(ran.answer(3).at("error"),
              "'notes/a.txt' is not an absolute path — a project file opens through the workspace");
}

// An external file is read whole, on the window's main thread, and sent to
// the page: one over 64 MiB (a log, a disk image typed by mistake) is
// refused before a byte is read, instead of freezing the window and filling
// the memory of the desktop and of its page.
TEST_F(DesktopCall, AnExternalFileOverSixtyFourMebibytesIsRefusedUnread) {
    const auto large = dir_.write("outside/large.log", "").string();
    // 64 << 20 is 67108864, so the file is one byte over the limit.
    stdfs::resize_file(large, (64u << 20) + 1);  // sparse: costs no disk
    // The message counts in millions of bytes: 67108865 and the limit of 67108864 both round to 67
    // MB, so the two figures look equal.
    const std::string refused = "'" + large + "' is 67 MB; a file outside the project opens up to 67 MB";
    auto ran =
        run({call(1, "read_external_file", {{"path", large}}), call(2, "read_external_bytes", {{"path", large}})});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    // The printed answer is cut to 200 characters, because a failing run might have sent back the
    // whole file.
    EXPECT_EQ(ran.answer(1), json({{"id", 1}, {"error", refused}})) << ran.answer(1).dump().substr(0, 200);
    EXPECT_EQ(ran.answer(2), json({{"id", 2}, {"error", refused}})) << ran.answer(2).dump().substr(0, 200);
}

TEST_F(DesktopCall, TokensComeFromTheDoorTokenFileAndTheStartedServer) {
    auto without = run({call(1, "vizede_token"), call(2, "local_token")});
    // With no token file and no server started, the answer is a null "ok" and not an error;
    // at("ok") would throw on an error.
    EXPECT_EQ(without.answer(1).at("ok"), nullptr);
    EXPECT_EQ(without.answer(2).at("ok"), nullptr);
    // Blank lines are skipped and the first line with text is used: its header name and colon are
    // dropped, leaving abc, and "second" is ignored.
    dir_.write("home/.quorvane/tasks/door-token", "\n  \nX-QUORVANE-TASKSD-TOKEN: abc\nsecond\n");
    auto with = run({call(1, "vizede_token")});
    ASSERT_EQ(with.exit_code, 0) << with.stderr_text;
    EXPECT_EQ(with.answer(1).at("ok"), "abc");
    // The token may appear in the answer but not in what the program logs.
    EXPECT_EQ(with.stderr_text.find("abc"), std::string::npos);
}

TEST_F(DesktopCall, OpenedCopiesArePrivateFilesHandedToTheDefaultApplication) {
    auto ran = run({call(1, "open_file_bytes", {{"name", "C:\\Users\\me\\report.qvtest"}, {"base64", "QQ=="}}),
                    call(2, "open_file_bytes", {{"name", "bad.qvtest"}, {"base64", "QQ"}}),
                    call(3, "open_external", {{"url", "https://example.test/page?q=1;touch x"}})});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    const std::string copy = ran.answer(1).at("ok");
    const stdfs::path copy_path(copy);
    // The backslashes of a Windows path count as separators even here, so only the last part of
    // the name is kept.
    EXPECT_EQ(copy_path.filename(), "report.qvtest");
    EXPECT_EQ(copy_path.parent_path().parent_path(), dir_ / "tmp" / "quorvane-open");
    const std::string folder = copy_path.parent_path().filename();
    EXPECT_TRUE(folder.ends_with("-0")) << folder;
    EXPECT_EQ(quorvane::testing::read_file(copy_path), "A");
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    // The mask drops the file type bits. Only the owner may read or write the copy, and only the
    // owner may enter its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(copy_path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(ran.answer(2).at("error").get<std::string>().starts_with("not base64: ")) << ran.answer(2);
    EXPECT_EQ(ran.answer(3).at("ok"), nullptr) << ran.answer(3);
    // Only the good copy was written: the refused call left no folder behind.
    std::size_t copies = 0;
    for (const auto& entry : stdfs::directory_iterator(dir_ / "tmp" / "quorvane-open")) copies += entry.is_directory();
    EXPECT_EQ(copies, 1u);

    const auto opened = dir_ / "opened.txt";
    // A launch can still be starting when the program has already ended, so the record is polled
    // for up to 20 seconds. Both names are waited for together because the two launches may finish
    // in either order.
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            const auto text = quorvane::testing::read_file(opened);
            return text.find("report.qvtest") != std::string::npos && text.find("example.test") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << quorvane::testing::read_file(opened);
    // A shell would take the part of the URL after the semicolon as a second command, touch x, so
    // no file of that name may turn up.
    EXPECT_FALSE(stdfs::exists(dir_ / "home" / "x"));
}

TEST_F(DesktopCall, ProgramsAndLaunchersAreNeverOpened) {
    // Running this script would leave the file "ran" behind, which tells a program that was
    // executed from one that was handed to the recorder.
    const auto program = dir_.write("outside/tool.sh", "#!/bin/sh\ntouch '" + (dir_ / "ran").string() + "'\n");
    stdfs::permissions(program, stdfs::perms::owner_all);
    const auto launcher = dir_.write("outside/app.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
    auto ran = run({call(1, "open_external", {{"url", program.string()}}),
                    call(2, "open_external", {{"url", "file://" + launcher.string()}})});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_EQ(ran.answer(1).at("error"), "'" + program.string() + "' is a program; it is not opened");
    EXPECT_EQ(ran.answer(2).at("error"), "'file://" + launcher.string() + "' is a program; it is not opened");
    EXPECT_FALSE(stdfs::exists(dir_ / "opened.txt"));
    EXPECT_FALSE(stdfs::exists(dir_ / "ran"));
}

TEST_F(DesktopCall, AssetsResolveToTheirPagesAndNameTheAppOrigin) {
    auto ran = run(
        {{{"id", 1}, {"asset", "/"}}, {{"id", 2}, {"asset", "/no/such/page"}}, {{"id", 3}, {"asset", "/testing-lab"}}});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    for (int id : {1, 2, 3}) {
        const json asset = ran.answer(id).at("ok");
        EXPECT_EQ(asset.at("status"), 200);
        // An unknown path is not a 404: it gets the index page with status 200. A path whose page
        // exists resolves with .html added.
        EXPECT_EQ(asset.at("key"), id == 3 ? "/testing-lab.html" : "/index.html");
        EXPECT_EQ(asset.at("type"), "text/html");
        EXPECT_GT(asset.at("size").get<int>(), 0);
        EXPECT_EQ(asset.at("headers").at("Access-Control-Allow-Origin"), "quorvane://localhost");
        EXPECT_FALSE(asset.at("headers").contains("Content-Security-Policy"));
    }
    // Equal hashes show that the unknown path got the same content as the root, not just the same
    // key.
    EXPECT_EQ(ran.answer(1).at("ok").at("sha256"), ran.answer(2).at("ok").at("sha256"));
}

TEST_F(DesktopCall, PlatformCommandsAndOtherOriginsPassTheRequestCheck) {
    // A call that names no window or origin passes as the app's own, so each refusal below comes
    // from the one field or command that differs.
    auto ran = run({{{"id", 1}, {"cmd", "plugin:window|minimize"}},
                    {{"id", 2}, {"cmd", "plugin:window|minimize"}, {"window", "other"}},
                    {{"id", 3}, {"cmd", "local_token"}, {"origin", "http://evil.example"}},
                    {{"id", 4}, {"cmd", "local_token"}, {"origin", "quorvane://localhost"}},
                    {{"id", 5}, {"cmd", "plugin:window|set_title"}},
                    {{"id", 6}, {"cmd", "local_token"}, {"origin", "http://localhost:5173"}},
                    {{"id", 7}, {"cmd", "local_token"}, {"window", "testing-lab"}},
                    {{"id", 8}, {"cmd", "machine_stop"}, {"window", "testing-lab"}},
                    {{"id", 9}, {"cmd", "local_token"}, {"window", "other"}}});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_EQ(ran.answer(1).at("ok"), nullptr);
    EXPECT_EQ(ran.answer(2).at("error"), "Command plugin:window|minimize not allowed by ACL");
    EXPECT_EQ(ran.answer(3).at("error"), "Command local_token not allowed by ACL");
    // A null here means the call passed the check; there is no token to give because no server was
    // started.
    EXPECT_EQ(ran.answer(4).at("ok"), nullptr);
    EXPECT_EQ(ran.answer(5).at("error"), "Command plugin:window|set_title not allowed by ACL");
    // The development page counts as the app's own only with the development switch.
    EXPECT_EQ(ran.answer(6).at("error"), "Command local_token not allowed by ACL");
    // The Testing Lab's window calls only what its test pages need; a window with no list, nothing.
    EXPECT_EQ(ran.answer(7).at("ok"), nullptr);
    // The message spells out the window's whole list, so a change to that list has to be made here
    // too.
    EXPECT_EQ(ran.answer(8).at("error"),
              "Command machine_stop not allowed by ACL: the window \"testing-lab\" may call local_token, vizede_token, "
              "save_download only");
    EXPECT_EQ(ran.answer(9).at("error"),
              "Command local_token not allowed by ACL: the window \"other\" may call no application command");
    // Call 6 again, in a new process with the switch set; the environment is the only difference.
    auto dev = run({{{"id", 1}, {"cmd", "local_token"}, {"origin", "http://localhost:5173"}}},
                   {{"QUORVANE_DESKTOP_DEV", "1"}});
    EXPECT_EQ(dev.answer(1).at("ok"), nullptr);
}

TEST_F(DesktopCall, TheContextCarriesVersionIdentifierEndpointKeyAndIcon) {
    auto ran = run({{{"id", 1}, {"context", true}}});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    const json context = ran.answer(1).at("ok");
    EXPECT_EQ(context.at("version"), "0.43.0");
    EXPECT_EQ(context.at("identifier"), "com.quorvane.studio");
    EXPECT_TRUE(context.at("endpoint").get<std::string>().ends_with("/releases/{{target}}-{{arch}}/latest.json"));
    // The placeholders are filled with the running system's values, so this line holds only on
    // 64-bit x86 Linux.
    EXPECT_TRUE(context.at("endpoint_filled").get<std::string>().ends_with("/releases/linux-x86_64/latest.json"));
    const std::string pubkey = context.at("pubkey");
    EXPECT_EQ(pubkey.size(), 152u);
    std::size_t padding = pubkey.size() - pubkey.find_last_not_of('=') - 1;
    // Four characters carry three bytes: 152 / 4 * 3 is 114, so the check holds only when the key
    // ends without padding.
    EXPECT_EQ(pubkey.size() / 4 * 3 - padding, 114u);
    EXPECT_EQ(context.at("icon_bytes"), 4096);
    EXPECT_EQ(context.at("permissions"), 334);
    EXPECT_EQ(context.at("grants"), 99);
}

}  // namespace
