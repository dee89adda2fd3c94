// In-place updates through quorvane_desktop_call: a release server on
// loopback, packages signed with a throw-away minisign key pair made here, and
// APPIMAGE naming a temporary file that stands in for the installed program.
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/pty.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;
using quorvane::testing::FakeChunk;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using quorvane::testing::TempDir;
namespace stdfs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;

std::string b64(std::string_view bytes) { return quorvane::base::base64_encode(bytes); }

// A throw-away minisign key pair: the public-key file and signature files, each as Base64.
struct TestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string id;

    TestKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        id.resize(8);
        randombytes_buf(id.data(), id.size());
    }
    std::string public_file() const {
        const std::string raw = "Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
        return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
    }
    // "ED": over the BLAKE2b-512 hash of the data (minisign's default); "Ed": over the data itself.
    std::string sign(std::string_view data, const std::string& trusted, bool prehashed = true) const {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                           0);
        unsigned char sig[crypto_sign_BYTES];
        if (prehashed)
            crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
        else
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
        const std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
        const std::string to_sign = sig_text + trusted;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(),
                             sk);
        return b64("untrusted comment: signature\n" + b64((prehashed ? "ED" : "Ed") + id + sig_text) +
                   "\ntrusted comment: " + trusted + "\n" +
                   b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
    }
};

std::string arch() {
#if defined(__aarch64__)
    return "aarch64";
#else
    return "x86_64";
#endif
}

std::string package_bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
}

std::string read_file(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DesktopUpdate : public ::testing::Test {
protected:
    // The fake's threads answer with this fixture's members, some declared
    // after it: they stop before those members go.
    ~DesktopUpdate() override {
        if (server_) server_->stop();
    }

    void SetUp() override {
        auto server = FakeHttpServer::start();
        ASSERT_TRUE(server) << server.error().message;
        server_ = std::move(*server);
        server_->set_responder([this](const RecordedRequest& request) { return answer(request); });
        image_ = dir_.write("app/Quorvane.AppImage", "the old program");
    }

    FakeReply answer(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        if (request.path == "/releases/linux-" + arch() + "/latest.json") {
            FakeReply reply = FakeReply::json(release_.dump());
            reply.delay = release_delay_;
            return reply;
        }
        if (request.path == "/pkg" && package_reply_) return package_reply_(package_);
        if (request.path == "/pkg") {
            if (announced_) {
                FakeReply reply = FakeReply::text(package_);
                reply.announced_length = announced_;
                return reply;
            }
            if (!chunked_) return FakeReply::text(package_);
            std::vector<FakeChunk> chunks;
            for (std::size_t at = 0; at < package_.size(); at += 64 * 1024)
                chunks.push_back({package_.substr(at, 64 * 1024)});
            return FakeReply::chunked(std::move(chunks), "application/octet-stream");
        }
        if (request.path == "/moved") {
            FakeReply reply;
            reply.status = 302;
            reply.headers.set("Location", "http://releases.example.com/latest.json");
            return reply;
        }
        return FakeReply::text("no such file", 404);
    }

    void serve(std::string version, std::string package, const TestKey& signer, bool chunked = false,
               json extra = json::object(), bool prehashed = true) {
        std::lock_guard lock(mutex_);
        package_ = std::move(package);
        chunked_ = chunked;
        release_ = json{{"version", version}};
        for (auto& [k, v] : extra.items()) release_[k] = v;
        // What the signer vouches for, minisign's fields and the version.
        const std::string trusted =
            trusted_.value_or("timestamp:1750000000\tfile:quorvane.AppImage\tversion:" + version);
        release_["platforms"] = {
            {"linux-" + arch(),
             {{"url", server_->url("/pkg")}, {"signature", signer.sign(package_, trusted, prehashed)}}}};
    }

    struct Run {
        int exit_code = -1;
        std::vector<json> lines;
        std::string stderr_text;
        json answer(int id) const {
            for (const auto& line : lines)
                if (line.contains("id") && line.at("id") == id) return line;
            return json();
        }
        std::vector<json> progress() const {
            std::vector<json> out;
            for (const auto& line : lines)
                if (line.value("event", "") == "update-progress") out.push_back(line.at("payload"));
            return out;
        }
    };

    // One call at a time: each waits for the answer of the one before (task
    // calls may otherwise answer out of order).
    // A call is a command's name, or a whole call (its arguments, body, headers).
    Run run(const std::vector<json>& commands, std::string endpoint = "") {
        Run result;
        const auto err_path = dir_ / ("stderr-" + std::to_string(++runs_) + ".txt");
        const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        quorvane::base::SpawnOptions options;
        options.stdin_mode = quorvane::base::Stdio::Pipe;
        options.stderr_mode = quorvane::base::Stdio::Given;
        options.given_fds[2] = err_fd;
        options.env = {{"HOME", dir_.path().string()},
                       {"APPIMAGE", image_.string()},
                       {"QUORVANE_UPDATE_ENDPOINT",
                        endpoint.empty() ? server_->url("/releases/{{target}}-{{arch}}/latest.json") : endpoint},
                       {"QUORVANE_UPDATE_PUBKEY", key_.public_file()},
                       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                       {"DISPLAY", std::nullopt}};
        if (exec_restart_) options.env["QUORVANE_UPDATE_RESTART"] = "exec";
        if (stall_seconds_) options.env["QUORVANE_UPDATE_STALL_SECONDS"] = *stall_seconds_;
        auto child = quorvane::base::ChildProcess::spawn({QV_DESKTOP_CALL_BIN}, options);
        ::close(err_fd);
        EXPECT_TRUE(child) << (child ? "" : child.error().message);
        if (!child) return result;
        quorvane::base::LineReader out(std::move(child->stdout_pipe()));
        bool ended = false;
        for (std::size_t i = 0; i < commands.size() && !ended; ++i) {
            const json id = i + 1;
            json call = commands[i].is_string() ? json{{"cmd", commands[i]}} : commands[i];
            call["id"] = id;
            const std::string line = call.dump() + "\n";
            EXPECT_TRUE(quorvane::base::write_all(child->stdin_pipe().get(), line));
            while (true) {
                auto next = out.next_line(std::chrono::seconds(60));
                if (!next || !*next) {
                    ended = true;
                    break;
                }
                result.lines.push_back(json::parse(**next));
                if (result.lines.back().contains("id") && result.lines.back().at("id") == id) break;
                // The restart stands for the install's answer.
                if (result.lines.back() == json({{"restart", true}})) break;
            }
        }
        child->stdin_pipe() = quorvane::base::Fd();
        while (!ended) {
            auto next = out.next_line(std::chrono::seconds(60));
            if (!next || !*next) break;
            result.lines.push_back(json::parse(**next));
        }
        auto status = child->wait();
        result.exit_code = status ? status->code.value_or(-1) : -1;
        result.stderr_text = read_file(err_path);
        return result;
    }

    std::size_t package_requests() const {
        std::size_t n = 0;
        for (const auto& r : server_->requests()) n += r.path == "/pkg";
        return n;
    }

    TempDir dir_;
    TestKey key_;
    std::unique_ptr<FakeHttpServer> server_;
    stdfs::path image_;
    std::mutex mutex_;
    json release_;
    std::string package_;
    bool chunked_ = false;
    std::optional<std::uint64_t> announced_;  // the package's Content-Length, in place of its size
    bool exec_restart_ = false;               // the studio's own restart: the new image takes over the process
    std::optional<std::string> trusted_;      // the signature's trusted comment, in place of serve()'s
    std::function<FakeReply(const std::string& package)> package_reply_;  // in place of the package as served
    std::chrono::milliseconds release_delay_{0};                          // before the release description
    std::optional<std::string> stall_seconds_;                            // QUORVANE_UPDATE_STALL_SECONDS
    int runs_ = 0;
};

// Progress follows the mebibyte rule over the pieces as they arrived: an event
// at the first piece that brings the count a mebibyte past the last one sent
// (pieces are at most 64 KiB), and one at completion when the size is known.
void expect_mebibyte_rule(const std::vector<json>& events, std::size_t size, bool known_size) {
    const json total = known_size ? json(size) : json(nullptr);
    std::size_t last = 0;
    for (const auto& event : events) {
        ASSERT_EQ(event.size(), 2u) << event.dump();
        EXPECT_EQ(event.begin().key(), "downloaded");
        EXPECT_EQ(event.at("total"), total) << event.dump();
        const std::size_t downloaded = event.at("downloaded").get<std::size_t>();
        if (!(known_size && downloaded == size)) {
            EXPECT_GE(downloaded - last, kMiB) << event.dump();
            EXPECT_LT(downloaded - last, kMiB + 64 * 1024) << event.dump();
        }
        last = downloaded;
    }
    EXPECT_EQ(events.size(), size / kMiB + (known_size ? 1 : 0));
    if (known_size && !events.empty()) {
        EXPECT_EQ(events.back().at("downloaded"), size);
    }
}

TEST_F(DesktopUpdate, ACheckedReleaseIsDownloadedWithProgressVerifiedInstalledAndRestarted) {
    const std::string package = package_bytes(3 * kMiB + kMiB / 2);
    // What an install cut off by the end of the process left beside the
    // program: a package half written, a previous version's second name.
    dir_.write("app/.Quorvane.AppImage.update-Ab12Cd", "half a package");
    dir_.write("app/.Quorvane.AppImage.update-Ef34Gh.previous", "an older program");
    dir_.write("app/.Quorvane.AppImage.update-notes.txt.bak", "not ours: kept");
    serve("999.0.0", package, key_, false, {{"notes", "Fixes"}, {"pub_date", "2025-06-01T09:30:00Z"}});
    auto ran = run({"update_check", "update_install"});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_EQ(
        ran.answer(1).dump(),
        R"({"id":1,"ok":{"version":"999.0.0","currentVersion":"0.43.0","notes":"Fixes","date":"2025-06-01 9:30:00.0 +00:00:00"}})");
    EXPECT_NE(ran.stderr_text.find("[updater] 0.43.0 -> 999.0.0 offered\n"), std::string::npos) << ran.stderr_text;
    EXPECT_EQ(server_->requests().front().path, "/releases/linux-" + arch() + "/latest.json");
    expect_mebibyte_rule(ran.progress(), package.size(), true);
    EXPECT_TRUE(read_file(image_) == package) << "the program was not replaced by the package";
    struct stat info {};
    ASSERT_EQ(::stat(image_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_NE(ran.stderr_text.find("[updater] 999.0.0 installed — restarting\n"), std::string::npos) << ran.stderr_text;
    EXPECT_EQ(ran.lines.back(), json({{"restart", true}}));
    EXPECT_TRUE(ran.answer(2).is_null()) << "update_install answered";
    // Nothing of ours is left beside the program.
    std::vector<std::string> beside;
    for (const auto& entry : stdfs::directory_iterator(image_.parent_path()))
        beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{".Quorvane.AppImage.update-notes.txt.bak", "Quorvane.AppImage"}));
}

// The development program only says that it would restart, then goes on
// with its calls.
TEST_F(DesktopUpdate, AfterTheRestartLineTheDevelopmentProgramGoesOnReadingItsCalls) {
    serve("999.0.0", package_bytes(200 * 1024), key_);
    auto ran = run({"update_check", "update_install", "local_token"});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_TRUE(ran.answer(2).is_null()) << "update_install answered";
    ASSERT_GE(ran.lines.size(), 2u);
    EXPECT_EQ(ran.lines[ran.lines.size() - 2], json({{"restart", true}}));
    EXPECT_EQ(ran.lines.back(), json({{"id", 3}, {"ok", nullptr}}));
}

// With the studio's own restart the new image is started in this program's
// place: it inherits the streams and prints its line; the previous version
// kept for a failed start is gone.
TEST_F(DesktopUpdate, TheStudiosRestartStartsTheNewImageAndKeepsNothingBeside) {
    const std::string package = "#!/bin/sh\necho '{\"started\":\"new\"}'\n";
    serve("999.0.0", package, key_);
    exec_restart_ = true;
    auto ran = run({"update_check", "update_install"});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    ASSERT_FALSE(ran.lines.empty());
    EXPECT_EQ(ran.lines.back(), json({{"started", "new"}})) << ran.stderr_text;
    EXPECT_TRUE(ran.answer(2).is_null()) << "update_install answered";
    EXPECT_EQ(read_file(image_), package);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(image_.parent_path()), stdfs::directory_iterator()), 1);
}

// The studio's restart into a new version ends it as closing the window
// does: a recording still being made is given its name in the project, not
// left behind as a hidden part file nobody sees. Before, the restart skipped
// the studio's ending and the recording was lost to the user.
TEST_F(DesktopUpdate, TheStudiosRestartKeepsARecordingStillBeingMade) {
    const stdfs::path project = dir_ / "proj";
    stdfs::create_directories(project);
    dir_.write(".quorvane/projects.json",
               json{{"projects", json::array({json{{"path", stdfs::canonical(project).string()},
                                                   {"label", "proj"},
                                                   {"active", true},
                                                   {"added_at", "2026-01-01T00:00:00+00:00"},
                                                   {"last_opened_at", "2026-01-01T00:00:00+00:00"},
                                                   {"indexed", false}}})}}
                   .dump());
    serve("999.0.0", "#!/bin/sh\necho '{\"started\":\"new\"}'\n", key_);
    exec_restart_ = true;
    auto ran = run({json{{"cmd", "recorder_file_open"},
                         {"args", {{"projectRoot", project.string()}, {"name", "Take"}, {"kind", "webm"}}}},
                    json{{"cmd", "recorder_file_append"},
                         {"body_b64", b64("the first second")},
                         {"headers", {{"x-recording", "1"}}}},
                    "update_check", "update_install"});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    ASSERT_EQ(ran.answer(1).at("ok").at("file"), (project / "video" / "media" / "Take.webm").string())
        << ran.answer(1).dump();
    EXPECT_EQ(ran.lines.back(), json({{"started", "new"}})) << ran.stderr_text;
    EXPECT_EQ(read_file(project / "video" / "media" / "Take.webm"), "the first second");
    EXPECT_FALSE(stdfs::exists(project / "video" / "media" / ".Take.webm.recording"));
}

// A signed package that cannot be started (here: no program format the
// system knows, as a package built for another processor would be) must not
// leave the user without a working studio.
TEST_F(DesktopUpdate, AnInstalledImageThatCannotStartIsRolledBackAndTheUpdateStaysPending) {
    ASSERT_EQ(::chmod(image_.c_str(), 0755), 0);
    serve("999.0.0", package_bytes(200 * 1024), key_);
    exec_restart_ = true;
    auto ran = run({"update_check", "update_install", "update_install"});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    for (int id : {2, 3}) {
        const json answer = ran.answer(id);
        ASSERT_TRUE(answer.contains("error")) << answer.dump() << ran.stderr_text;
        EXPECT_EQ(answer.at("error"),
                  "could not start " + image_.string() + ": Exec format error — the previous version was put back")
            << ran.stderr_text;
    }
    EXPECT_NE(ran.stderr_text.find("[updater] install of 999.0.0 failed: could not start "), std::string::npos)
        << ran.stderr_text;
    EXPECT_TRUE(read_file(image_) == "the old program") << "the previous version was not put back";
    struct stat info {};
    ASSERT_EQ(::stat(image_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(image_.parent_path()), stdfs::directory_iterator()), 1);
    EXPECT_EQ(package_requests(), 2u);
}

// The release description's version is not signed: an old signed package
// offered as a newer version must not be installed as one. The signature's
// trusted comment names the version ("version:"), or, in signatures made
// without that field, the signed file name does ("<name>_<version>_<arch>").
TEST_F(DesktopUpdate, APackageInstallsOnlyAsTheVersionItsSignatureNames) {
    struct Case {
        std::string announced;
        std::string trusted;
        std::string error;  // empty: installed
    };
    const std::string unnamed =
        "the package's signature does not name the version it is (its trusted comment needs \"version:<version>\"), "
        "so it cannot vouch for 999.0.0";
    const std::vector<Case> cases = {
        {"999.0.0", "timestamp:1750000000\tfile:quorvane.AppImage\tversion:1.0.0",
         "the package's signature vouches for version 1.0.0, not for 999.0.0 as the release announces"},
        {"999.0.0", "timestamp:1750000000\tfile:Quorvane_1.0.0_amd64.AppImage",
         "the package's signature vouches for version 1.0.0, not for 999.0.0 as the release announces"},
        {"999.0.0", "timestamp:1750000000\tfile:Quorvane_999.0.0-rc.1_amd64.AppImage",
         "the package's signature vouches for version 999.0.0-rc.1, not for 999.0.0 as the release announces"},
        {"999.0.0", "timestamp:1750000000\tfile:quorvane.AppImage", unnamed},
        {"999.0.0", "timestamp:1750000000\tfile:Quorvane_1.0.0_999.0.0.AppImage", unnamed},
        {"v999.0.0", "timestamp:1750000000\tfile:quorvane.AppImage\tversion:999.0.0", ""},
        {"999.0.0", "timestamp:1750000000\tfile:Quorvane Studio_999.0.0_amd64.AppImage", ""},
        {"999.0.0", "timestamp:1750000000\tfile:Quorvane_v999.0.0_aarch64.AppImage.tar.gz\thashed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trusted);
        image_ = dir_.write("app/Quorvane.AppImage", "the old program");
        const std::string package = package_bytes(64 * 1024);
        trusted_ = c.trusted;
        serve(c.announced, package, key_);
        auto ran = run({"update_check", "update_install"});
        ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
        if (c.error.empty()) {
            EXPECT_EQ(ran.lines.back(), json({{"restart", true}})) << ran.stderr_text;
            EXPECT_TRUE(read_file(image_) == package) << "the program was not replaced by the package";
            continue;
        }
        EXPECT_EQ(ran.answer(2), json({{"id", 2}, {"error", c.error}})) << ran.stderr_text;
        EXPECT_NE(ran.stderr_text.find("[updater] install of " + c.announced + " failed: " + c.error + "\n"),
                  std::string::npos)
            << ran.stderr_text;
        EXPECT_TRUE(read_file(image_) == "the old program") << "the replayed package was installed";
        EXPECT_EQ(std::distance(stdfs::directory_iterator(image_.parent_path()), stdfs::directory_iterator()), 1);
    }
}

// A server that stops sending, or drips a few bytes a second, with the
// connection open: the transfer ends at the stall limit, the install fails
// and keeps the program, and the update stays pending. Every server here would
// finish after 20 s, so an updater that waits for it installs the package.
TEST_F(DesktopUpdate, ADownloadThatStallsOrDripsEndsAtTheStallLimit) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::function<FakeReply(const std::string&)> reply;
    };
    const std::vector<Case> cases = {
        {"no answer",
         [](const std::string& package) {
             FakeReply reply = FakeReply::text(package);
             reply.delay = 20s;
             return reply;
         }},
        {"a pause midway",
         [](const std::string& package) {
             return FakeReply::chunked({{package.substr(0, 64 * 1024)}, {package.substr(64 * 1024), 20s}},
                                       "application/octet-stream");
         }},
        {"a drip",
         [](const std::string& package) {
             std::vector<FakeChunk> chunks;
             for (std::size_t at = 0; at < package.size(); at += 16) chunks.push_back({package.substr(at, 16), 100ms});
             return FakeReply::chunked(std::move(chunks), "application/octet-stream");
         }},
    };
    stall_seconds_ = "2";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The drip sends its 16 bytes ten times a second: 200 of them.
        serve("999.0.0", package_bytes(std::string_view(c.name) == "a drip" ? 3200 : 128 * 1024), key_);
        package_reply_ = c.reply;
        auto ran = run({"update_check", "update_install"});
        ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
        const std::string error =
            "download failed: GET " + server_->url("/pkg") + ": stalled: less than 1024 bytes a second for 2 s";
        EXPECT_EQ(ran.answer(2), json({{"id", 2}, {"error", error}})) << ran.stderr_text;
        EXPECT_NE(ran.stderr_text.find("[updater] install of 999.0.0 failed: " + error + "\n"), std::string::npos)
            << ran.stderr_text;
        EXPECT_TRUE(read_file(image_) == "the old program") << "the package was installed";
        EXPECT_EQ(std::distance(stdfs::directory_iterator(image_.parent_path()), stdfs::directory_iterator()), 1);
    }
    // The release description is fetched under the same limit.
    package_reply_ = {};
    release_delay_ = 20s;
    auto ran = run({"update_check"});
    EXPECT_EQ(ran.answer(1), json({{"id", 1},
                                   {"error", "could not fetch the release description: GET " +
                                                 server_->url("/releases/linux-" + arch() + "/latest.json") +
                                                 ": stalled: less than 1024 bytes a second for 2 s"}}))
        << ran.stderr_text;
}

TEST_F(DesktopUpdate, WithoutAContentLengthProgressHasNoTotalAndNoCompletionEvent) {
    const std::string package = package_bytes(3 * kMiB + kMiB / 2);
    // Signed over the package itself rather than its hash: accepted as well.
    serve("999.0.0", package, key_, true, json::object(), false);
    auto ran = run({"update_check", "update_install"});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    expect_mebibyte_rule(ran.progress(), package.size(), false);
    EXPECT_TRUE(read_file(image_) == package) << "the program was not replaced by the package";
    EXPECT_EQ(ran.lines.back(), json({{"restart", true}}));
}

TEST_F(DesktopUpdate, APackageSignedWithAnotherKeyIsRefusedKeptNowhereAndTheUpdateStaysPending) {
    TestKey stranger;
    serve("999.0.0", package_bytes(200 * 1024), stranger);
    auto ran = run({"update_check", "update_install", "update_install"});
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    for (int id : {2, 3}) {
        EXPECT_EQ(ran.answer(id).at("error"), "the package was signed with another key than the update key");
    }
    EXPECT_NE(ran.stderr_text.find("[updater] install of 999.0.0 failed: the package was signed with another key than "
                                   "the update key\n"),
              std::string::npos)
        << ran.stderr_text;
    EXPECT_EQ(read_file(image_), "the old program");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(image_.parent_path()), stdfs::directory_iterator()), 1);
    EXPECT_EQ(package_requests(), 2u);
    // Below a mebibyte with a known size: one event, at completion, per download.
    EXPECT_EQ(ran.progress().size(), 2u);
}

// A package is held in memory until its signature is checked: one that
// announces more than the updater takes is refused before it is read, and
// one that sends less than it announced fails. Neither touches the program.
TEST_F(DesktopUpdate, APackageAnnouncingTooMuchOrCutOffMidwayFailsAndLeavesTheProgram) {
    struct Case {
        std::uint64_t announced;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::uint64_t{64} << 30, "the package is larger than 1 GiB (it announces 68719476736 bytes)"},
        {(std::uint64_t{1} << 30) + 1, "the package is larger than 1 GiB (it announces 1073741825 bytes)"},
        {3 * kMiB, "download failed: "},
    };
    for (const Case& c : cases) {
        serve("999.0.0", package_bytes(kMiB + kMiB / 2), key_);
        announced_ = c.announced;
        auto ran = run({"update_check", "update_install"});
        ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
        const json answer = ran.answer(2);
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_TRUE(answer.at("error").get<std::string>().starts_with(c.error)) << answer.dump();
        EXPECT_EQ(read_file(image_), "the old program");
        EXPECT_EQ(std::distance(stdfs::directory_iterator(image_.parent_path()), stdfs::directory_iterator()), 1);
        // Refused at its head: no progress of a package that is never taken.
        if (c.announced > (std::uint64_t{1} << 30)) {
            EXPECT_TRUE(ran.progress().empty()) << c.announced;
        }
    }
}

TEST_F(DesktopUpdate, NothingToInstallOlderReleasesAndReleasesWithoutNotesOrDate) {
    serve("0.0.1", package_bytes(10), key_);
    auto older = run({"update_install", "update_check", "update_install"});
    ASSERT_EQ(older.exit_code, 0) << older.stderr_text;
    EXPECT_EQ(older.answer(1).at("error"), "No update is waiting — check for one first.");
    EXPECT_EQ(older.answer(2), json({{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(older.answer(3).at("error"), "No update is waiting — check for one first.");
    EXPECT_NE(older.stderr_text.find("[updater] 0.43.0 is the newest\n"), std::string::npos) << older.stderr_text;
    EXPECT_TRUE(older.progress().empty());

    serve("v1.0.0-beta.2", package_bytes(10), key_);
    auto bare = run({"update_check"});
    EXPECT_EQ(bare.answer(1).dump(),
              R"({"id":1,"ok":{"version":"v1.0.0-beta.2","currentVersion":"0.43.0","notes":null,"date":null}})");
}

TEST_F(DesktopUpdate, ARedirectToPlainHttpElsewhereFailsTheCheck) {
    serve("999.0.0", package_bytes(10), key_);
    auto ran = run({"update_check", "update_install"}, server_->url("/moved"));
    ASSERT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_EQ(ran.answer(1).at("error"),
              "could not fetch the release description: refusing http://releases.example.com/latest.json: updates "
              "come only over https");
    EXPECT_EQ(ran.answer(2).at("error"), "No update is waiting — check for one first.");
}

}  // namespace
