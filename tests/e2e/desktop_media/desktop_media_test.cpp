// The desktop's machine monitor, recording files and picture shrinking end to
// end, through quorvane_desktop_call: a fake /proc and /sys tree under
// --machine-root, a fake nvidia-smi first on PATH, HOME in a temporary folder
// and no display. Each call waits for its answer (task calls answer in any order).
#include <gtest/gtest.h>

#include <png.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "call_session.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace qv_desktop_call_e2e {
namespace {

// A machine of two threads on one core, 16 GB with 8 GB available, a charging
// battery behind a mains supply, and the given hwmon sensors
// ({folder, name, {label or "", millidegrees}}).
struct Sensor {
    // An empty label writes no _label file at all, and the reading is then named after its input
    // file: an unlabelled first sensor of iwlwifi_1 comes back as "iwlwifi_1 temp1".
    std::string label;
    // Thousandths of a degree as text, so "50000" is reported as 50.0; kept as a string because it
    // goes into the file unchanged.
    std::string millis;
};
// A chip's place in the vector gives its folder, hwmon0 onwards, and a sensor's place gives its
// number, counted from temp1.
struct Hwmon {
    std::string name;
    std::vector<Sensor> sensors;
};
// Writes the tree that the sampler reads in place of the real machine. The tests call it before
// start(), and nothing rewrites the files afterwards, so each sample in a test sees the same
// values.
void fake_machine(const fs::path& root, const std::vector<Hwmon>& hwmons) {
    // Both processors share physical id 0 and core id 0, which makes one core with two threads.
    // The spaces around the first model name must be trimmed for the expected "Fake CPU 9000".
    write_file(root / "proc/cpuinfo",
               "processor\t: 0\nmodel name\t:  Fake CPU 9000 \nphysical id\t: 0\ncore id\t: 0\n\n"
               "processor\t: 1\nmodel name\t: Fake CPU 9000\nphysical id\t: 0\ncore id\t: 0\n");
    // These counters stand still between samples, so the tests ask of a later machinePct only that
    // it is a number, not which one.
    write_file(root / "proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\n");
    // Used memory is the total less MemAvailable: (16000000 - 8000000) kB * 1024 = 8192000000
    // bytes. The tiny MemFree would give a far larger figure if it were read instead.
    write_file(root / "proc/meminfo",
               "MemTotal:       16000000 kB\nMemFree:         1000 kB\nMemAvailable:    8000000 kB\n");
    write_file(root / "proc/sys/kernel/osrelease", "6.1.0-fake\n");
    // The only process written here is pid 1, with parent 0 and 10 user and 5 system ticks. The
    // app's memory comes out as 0 in the expected sample.
    write_file(root / "proc/1/stat", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 10 5 0 0\n");
    // The system's name is taken from PRETTY_NAME without its quotes; NAME differs so that a
    // mix-up would show.
    write_file(root / "etc/os-release", "NAME=Fake\nPRETTY_NAME=\"Fake Linux 12\"\n");
    for (std::size_t i = 0; i < hwmons.size(); ++i) {
        const fs::path dir = root / "sys/class/hwmon" / ("hwmon" + std::to_string(i));
        write_file(dir / "name", hwmons[i].name + "\n");
        for (std::size_t n = 0; n < hwmons[i].sensors.size(); ++n) {
            const std::string temp = "temp" + std::to_string(n + 1);
            if (!hwmons[i].sensors[n].label.empty())
                write_file(dir / (temp + "_label"), hwmons[i].sensors[n].label + "\n");
            write_file(dir / (temp + "_input"), hwmons[i].sensors[n].millis + "\n");
        }
    }
    write_file(root / "sys/class/power_supply/AC/type", "Mains\n");
    const fs::path battery = root / "sys/class/power_supply/BAT0";
    write_file(battery / "type", "Battery\n");
    write_file(battery / "status", "Charging\n");
    // 873000 of 1000000 is the 87.3 percent that the battery test expects.
    write_file(battery / "energy_now", "873000\n");
    write_file(battery / "energy_full", "1000000\n");
    write_file(battery / "power_now", "166000\n");  // 127 000 µWh to go at 166 000 µW: 45.9 minutes
}

using DesktopMedia = DesktopCallSession;

// ---- machine monitor ------------------------------------------------------------

TEST_F(DesktopMedia, TheFirstSampleHasNoPercentagesAndALaterOneHasNumbers) {
    // No sensors, so temps must be an empty array and the 41 degrees of the graphics card can come
    // only from nvidia-smi.
    fake_machine(root_, {});
    // The argument is the body of the fake nvidia-smi script. Its one line holds name, load,
    // temperature, clock, and used and total memory in MiB: 512 * 1048576 = 536870912 bytes.
    start("echo 'NVIDIA RTX 4000, 7, 41, 210, 512, 8192'\n");
    const json first = call("machine_sample").at("ok");
    std::vector<std::string> keys;
    // The keys are compared in the order they are sent. The dump() comparisons below lean on the
    // same thing: a reordered field fails them even when its value is right.
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "cpu", "memory", "temps", "fans", "gpu", "battery"}));
    EXPECT_EQ(first.at("os").dump(),
              R"({"family":"linux","name":"Fake Linux 12","kernel":"6.1.0-fake","arch":"x86_64"})");
    EXPECT_EQ(first.at("cpu").dump(),
              R"({"name":"Fake CPU 9000","cores":1,"threads":2,"machinePct":null,"appPct":null})");
    EXPECT_EQ(first.at("memory").dump(), R"({"total":16384000000,"used":8192000000,"app":0})");
    EXPECT_EQ(first.at("fans"), json::array());
    EXPECT_EQ(first.at("temps"), json::array());
    EXPECT_EQ(first.at("gpu").dump(),
              R"({"name":"NVIDIA RTX 4000","busyPct":7.0,"busyScope":"machine","clockMhz":210,"celsius":41.0,)"
              R"("memUsed":536870912,"memTotal":8589934592,"source":"nvidia-smi"})");
    // Minutes are cut down, not rounded: 45.9 is sent as 45.
    EXPECT_EQ(first.at("battery").dump(), R"({"percent":87.3,"state":"charging","minutesLeft":45})");

    // Within 200 ms a call answers the cached copy; past it, a fresh sample with numbers.
    json later;
    // The percentages need two readings to compare, so the call is repeated until one falls
    // outside the cached period. The limit of 30 seconds only bounds a failing run.
    EXPECT_TRUE(quorvane::testing::wait_until(
        [&] {
            later = call("machine_sample").at("ok");
            return !later.at("cpu").at("machinePct").is_null();
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(later.at("cpu").at("machinePct").is_number());
    EXPECT_TRUE(later.at("cpu").at("appPct").is_number());
    // However many times the loop asked, only the first sample and the one fresh sample ran
    // nvidia-smi; answers from the cached copy start nothing.
    EXPECT_EQ(nvidia_runs(), 2);

    // machine_stop drops the sampler: the next sample is a first one again.
    EXPECT_EQ(call("machine_stop").at("ok"), nullptr);
    EXPECT_TRUE(call("machine_sample").at("ok").at("cpu").at("machinePct").is_null());
}

TEST_F(DesktopMedia, OneTemperaturePerKindInAFixedOrder) {
    // Each chip sets a trap. Tctl at 50 must win over the hotter "CPU Core" at 80, and edge over
    // the hotter mem, so the label decides and not the heat. 150.5 degrees is dropped while
    // exactly 150 is kept. Zero and negative readings are skipped, which leaves temp3 for the
    // board. The "Cores" of it8728 must not pass for a processor sensor.
    fake_machine(root_, {{"fake", {{"Tctl", "50000"}, {"CPU Core", "80000"}}},
                         {"nvme", {{"Composite", "150500"}}},
                         {"iwlwifi_1", {{"", "150000"}}},
                         {"amdgpu", {{"mem", "70000"}, {"edge", "60000"}}},
                         {"acpitz", {{"", "0"}, {"", "-5000"}, {"", "45000"}}},
                         {"it8728", {{"Cores", "90000"}}}});
    // The script prints nothing and ends with status 3, which counts as a failed nvidia-smi.
    start("exit 3\n");
    const json sample = call("machine_sample").at("ok");
    EXPECT_EQ(
        sample.at("temps").dump(),
        R"([{"kind":"cpu","label":"fake Tctl","celsius":50.0},{"kind":"gpu","label":"amdgpu edge","celsius":60.0},)"
        R"({"kind":"wifi","label":"iwlwifi_1 temp1","celsius":150.0},)"
        R"({"kind":"board","label":"acpitz temp3","celsius":45.0}])");
    // With nvidia-smi failing the sensors alone make the graphics entry.
    EXPECT_EQ(sample.at("gpu").dump(), R"({"name":null,"busyPct":null,"busyScope":null,"clockMhz":null,"celsius":60.0,)"
                                       R"("memUsed":null,"memTotal":null,"source":"sensors"})");
    // A failed nvidia-smi is not started again for this sampler, but is after machine_stop.
    EXPECT_TRUE(quorvane::testing::wait_until(
        [&] { return !call("machine_sample").at("ok").at("cpu").at("machinePct").is_null(); },
        std::chrono::seconds(30)));
    // The wait above took at least one more fresh sample, yet the count stays at 1.
    EXPECT_EQ(nvidia_runs(), 1);
    // The answers of these two calls don't matter here; only the number of starts they lead to is
    // checked.
    call("machine_stop");
    call("machine_sample");
    EXPECT_EQ(nvidia_runs(), 2);
}

TEST_F(DesktopMedia, ASlowNvidiaSmiIsGivenUpAtItsDeadline) {
    fake_machine(root_, {});
    // The script would run for 30 seconds, twice the 15 allowed below, so a sampler that waited
    // for it to end would fail the time check.
    start("sleep 30\n");
    const auto began = std::chrono::steady_clock::now();
    const json sample = call("machine_sample").at("ok");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    // With neither nvidia-smi nor a sensor to report, the whole entry is null, not an object full
    // of nulls as when a sensor alone answers.
    EXPECT_TRUE(sample.at("gpu").is_null());
}

// ---- recording files ---------------------------------------------------------------

TEST_F(DesktopMedia, ARecordingIsWrittenInChunksAndKeptUnderItsCleanName) {
    start();
    const std::string media = (project_ / "video/media").string();
    // The name is trimmed, and ':' and '?' each become '_', so "  report: Q3?  " gives "report_
    // Q3_" before the extension is added.
    const json opened =
        call("recorder_file_open", {{"projectRoot", project_.string()}, {"name", "  report: Q3?  "}, {"kind", "webm"}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const auto id = opened.at("ok").at("id").get<std::uint64_t>();
    EXPECT_EQ(opened.at("ok").at("file"), media + "/report_ Q3_.webm");
    const json header = {{"x-recording", std::to_string(id)}};
    // Each append answers the running total, not the size of its own chunk: 3, then still 3 after
    // an empty chunk, then 7. The empty chunk is accepted and does not end the recording.
    EXPECT_EQ(raw("recorder_file_append", {1, 2, 3}, header).at("ok"), 3);
    EXPECT_EQ(raw("recorder_file_append", {}, header).at("ok"), 3);
    EXPECT_EQ(raw("recorder_file_append", {4, 5, 6, 7}, {{"x-recording", "+" + std::to_string(id)}}).at("ok"), 7);
    // Only an unsigned 64-bit number, with an optional plus, is accepted. 18446744073709551616 is
    // 2^64, one more than fits, and must be refused, not wrapped round to 0.
    for (const std::string bad : {"-1", "", " 1", "18446744073709551616", "1x"})
        EXPECT_EQ(raw("recorder_file_append", {1}, {{"x-recording", bad}}).at("error"),
                  "recorder_file_append needs the x-recording header")
            << bad;
    EXPECT_EQ(raw("recorder_file_append", {1}).at("error"), "recorder_file_append needs the x-recording header");
    // Here the header is good and the body is JSON, so the refusal must be about the body.
    EXPECT_EQ(ask({{"cmd", "recorder_file_append"}, {"args", json::object()}, {"headers", header}}).at("error"),
              "recorder_file_append takes a raw body (a Uint8Array), not JSON");
    // A well-formed number that belongs to no recording gets its own text, apart from the one for
    // a malformed header.
    EXPECT_EQ(raw("recorder_file_append", {1}, {{"x-recording", "999"}}).at("error"), "that recording is not open");

    EXPECT_EQ(call("recorder_file_close", {{"id", id}, {"keep", true}}).at("ok").dump(),
              json({{"file", media + "/report_ Q3_.webm"}, {"bytes", 7}}).dump());
    // Closing gives up the id, so a second close is refused and can't touch the file that was
    // kept.
    EXPECT_EQ(call("recorder_file_close", {{"id", id}, {"keep", true}}).at("error"), "that recording is not open");
    // The whole folder is listed, so a leftover working file would fail the test as surely as a
    // missing recording.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(media)) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"report_ Q3_.webm"});
    EXPECT_EQ(fs::file_size(media + "/report_ Q3_.webm"), 7u);
}

TEST_F(DesktopMedia, RecordingNamesAndRefusals) {
    start();
    const std::string media = (project_ / "video/media").string();
    // Returns the whole answer, so the same helper serves the opens that should succeed and those
    // that should be refused.
    const auto open = [&](const std::string& name, const std::string& kind, const std::string& root) {
        return call("recorder_file_open", {{"projectRoot", root}, {"name", name}, {"kind", kind}});
    };
    // The kind is matched exactly; upper case is refused, and the text repeats the kind as it was
    // given.
    EXPECT_EQ(open("x", "WEBM", project_.string()).at("error"), "a recording is kept as mp4 or webm, not WEBM");
    EXPECT_EQ(open("x", "mkv", project_.string()).at("error"), "a recording is kept as mp4 or webm, not mkv");
    // The refusals above came before any folder was made.
    EXPECT_FALSE(fs::exists(project_ / "video"));
    // A relative path is refused even though it may look like the project's own folder name.
    EXPECT_EQ(open("x", "webm", "project").at("error"), "project is not an open project's folder");
    // A path that exists but is a regular file gets the same refusal as a folder of no project.
    write_file(dir_ / "file", "");
    EXPECT_EQ(open("x", "webm", (dir_ / "file").string()).at("error"),
              (dir_ / "file").string() + " is not an open project's folder");

    // Only the folder of a registered project, by its real path: not the
    // file system's root, not a folder of no project, not a project's parent
    // or sub-folder; nothing is made there. A link to the project counts.
    fs::create_directories(dir_ / "stray");
    fs::create_directories(project_ / "sub");
    // The text must repeat the folder as the caller gave it.
    for (const fs::path& folder : {fs::path("/"), dir_ / "stray", dir_.path(), project_ / "sub"}) {
        EXPECT_EQ(open("x", "webm", folder.string()).at("error"), folder.string() + " is not an open project's folder");
        EXPECT_FALSE(fs::exists(folder / "video")) << folder;
    }
    fs::create_directory_symlink(project_, dir_ / "link-to-project");
    const json through_link = open("Linked", "webm", (dir_ / "link-to-project").string());
    ASSERT_TRUE(through_link.contains("ok")) << through_link.dump();
    // A recording closed with keep false is answered as an error reading "thrown away", so this is
    // the expected end and not a failure.
    EXPECT_EQ(call("recorder_file_close", {{"id", through_link.at("ok").at("id")}, {"keep", false}}).at("error"),
              "thrown away");
    // The link made below takes the name video, which must be free first.
    fs::remove_all(project_ / "video");

    // A video or media folder that is a link out of the project is refused
    // before anything is made or written through it.
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside / "media");
    fs::create_directory_symlink(outside, project_ / "video");
    // The text names where the link really leads. The expected path goes through canonical()
    // because the temporary folder may itself lie behind a link.
    EXPECT_EQ(open("x", "webm", project_.string()).at("error"),
              "video/media leads outside the project: " + fs::canonical(outside).string());
    // Removes the link only; the folder it points to stays for the next case.
    fs::remove(project_ / "video");
    fs::create_directories(project_ / "video");
    // Now video is a real folder and only media is a link, so a check of the first step alone
    // would miss it.
    fs::create_directory_symlink(outside / "media", project_ / "video" / "media");
    EXPECT_EQ(open("x", "webm", project_.string()).at("error"),
              "video/media leads outside the project: " + fs::canonical(outside / "media").string());
    EXPECT_TRUE(fs::is_empty(outside / "media"));
    // With the link gone, the opens below can make a real media folder in its place.
    fs::remove(project_ / "video" / "media");

    // An open recording already takes its name; a separator never leaves the folder.
    const json demo = open("Demo", "webm", project_.string()).at("ok");
    EXPECT_EQ(demo.at("file"), media + "/Demo.webm");
    // Demo has no finished file yet, so the number is added because of the open recording alone.
    EXPECT_EQ(open("Demo", "webm", project_.string()).at("ok").at("file"), media + "/Demo-2.webm");
    // Each slash becomes '_', giving ".._.._etc_passwd", and the dots in front are dropped, which
    // leaves "_.._etc_passwd".
    EXPECT_EQ(open("../../etc/passwd", "mp4", project_.string()).at("ok").at("file"), media + "/_.._etc_passwd.mp4");
    // Nothing is left of a name made of dots alone, so the fallback name Recording is used.
    EXPECT_EQ(open("...", "mp4", project_.string()).at("ok").at("file"), media + "/Recording.mp4");
    // The extension is added without looking for one in the name, hence the doubled .webm.
    EXPECT_EQ(open("clip.webm", "webm", project_.string()).at("ok").at("file"), media + "/clip.webm.webm");

    // Keeping a recording of 0 bytes is an error, and both its final name and its hidden working
    // file must be gone afterwards.
    const json keep_nothing = call("recorder_file_close", {{"id", demo.at("id")}, {"keep", true}});
    EXPECT_EQ(keep_nothing.at("error"), "nothing was recorded");
    EXPECT_FALSE(fs::exists(media + "/Demo.webm"));
    EXPECT_FALSE(fs::exists(media + "/.Demo.webm.recording"));
    // Ids are handed out one after another, and Demo-2 was the next open after Demo, so its id is
    // one higher.
    const auto second = demo.at("id").get<std::uint64_t>() + 1;
    EXPECT_EQ(raw("recorder_file_append", {9, 9}, {{"x-recording", std::to_string(second)}}).at("ok"), 2);
    EXPECT_EQ(call("recorder_file_close", {{"id", second}, {"keep", false}}).at("error"), "thrown away");
    EXPECT_FALSE(fs::exists(media + "/Demo-2.webm"));
    EXPECT_FALSE(fs::exists(media + "/.Demo-2.webm.recording"));

    // False although three recordings from recorder_file_open are still open: the command does not
    // count those.
    EXPECT_EQ(call("recorder_stop").at("ok"), false);
    EXPECT_EQ(call("recorder_supported").at("ok").dump(), R"({"supported":true,"reason":null,"how":"webview"})");
    EXPECT_EQ(call("recorder_start",
                   {{"projectRoot", project_.string()}, {"name", "x"}, {"systemSound", true}, {"microphone", false}})
                  .at("error"),
              "Here the recording is made by the window itself (recorder_file_open).");
}

TEST_F(DesktopMedia, AVideoFolderSwappedForALinkBeginsNoRecordingOutside) {
    // video/ exchanged over and over with a link to a folder elsewhere that
    // holds a media/ of its own, while recordings are begun and kept.
    start();
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside / "media");
    fs::create_directories(project_ / "video" / "media");
    // From here on these are two names that trade contents: after an odd number of exchanges, real
    // is the link and link is the folder.
    const fs::path real = project_ / "video";
    const fs::path link = project_ / "video.link";
    fs::create_directory_symlink(outside, link);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // Every other recording is begun with the swapper paused and video/ the
    // real folder, so that some are kept however a busy machine schedules
    // the two threads; the others race it.
    std::atomic<bool> racing{true};
    std::atomic<bool> paused{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            // While racing, the thread exchanges without a break. RENAME_EXCHANGE swaps both names
            // in one step, so video/ exists at every moment, either as the folder or as the link.
            if (racing.load()) {
                if (::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
                continue;
            }
            if (!paused.load()) {
                // Pausing may catch video/ as the link, and one more exchange puts the real folder
                // back. Only then is paused set, so the main thread never sees a pause with the
                // link in place.
                if (fs::is_symlink(real)) ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
                paused = true;
            }
            std::this_thread::yield();
        }
    });
    int kept = 0, refused = 0, named_outside = 0;
    for (int i = 0; i < 1000; ++i) {
        // Cleared before each round, as a true left over from an earlier pause would let the wait
        // below return while the swapper is still at work.
        paused = false;
        // Even rounds race and odd rounds run with the swapper paused, 500 of each.
        racing = i % 2 == 0;
        if (!racing && !quorvane::testing::wait_until([&] { return paused.load(); }, std::chrono::seconds(10))) {
            // The loop is left with break and not by a fatal assertion: returning here would
            // destroy a thread that has not been joined, which ends the whole program.
            ADD_FAILURE() << "the swapper did not pause";
            break;
        }
        const json opened =
            call("recorder_file_open", {{"projectRoot", project_.string()}, {"name", "Race"}, {"kind", "webm"}});
        if (!opened.contains("ok")) {
            // A refusal is a proper answer when the open meets the link, so it is counted and not
            // treated as a failure.
            ++refused;
            continue;
        }
        const auto id = opened.at("ok").at("id").get<std::uint64_t>();
        if (!opened.at("ok").at("file").get<std::string>().starts_with((project_ / "video/media/").string()))
            ++named_outside;
        // One byte is enough for the close not to answer "nothing was recorded".
        raw("recorder_file_append", {1}, {{"x-recording", std::to_string(id)}});
        if (call("recorder_file_close", {{"id", id}, {"keep", true}}).contains("ok")) ++kept;
    }
    // The thread must have ended before video/ is put right and the folders are counted, or they
    // could change during the checks.
    stop = true;
    swapper.join();
    if (fs::is_symlink(real)) ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    std::size_t outside_entries = 0;
    // Folders are left out of the count because outside/media was there from the start; any file
    // at all means a recording escaped.
    for (const auto& entry : fs::recursive_directory_iterator(outside)) outside_entries += entry.is_directory() ? 0 : 1;
    EXPECT_EQ(outside_entries, 0u) << kept << " kept, " << refused << " refused, " << swaps << " swaps";
    EXPECT_EQ(named_outside, 0);
    // The paused rounds make this hold even if every racing round is refused.
    EXPECT_GT(kept, 0);
    // Shows that the race really took place; with few exchanges the empty outside folder would
    // prove little.
    EXPECT_GT(swaps.load(), 1000);
    std::size_t inside = 0;
    for (const auto& entry : fs::directory_iterator(real / "media"))
        inside += entry.path().extension() == ".webm" ? 1 : 0;
    // Every recording is named Race, so equal counts also show that none replaced another. Hidden
    // working files end in .recording and are not counted.
    EXPECT_EQ(inside, static_cast<std::size_t>(kept));
}

TEST_F(DesktopMedia, RecordingsStillOpenAtExitAreKept) {
    start();
    const std::string media = (project_ / "video/media").string();
    const auto id =
        call("recorder_file_open", {{"projectRoot", project_.string()}, {"name", "Left open"}, {"kind", "mp4"}})
            .at("ok")
            .at("id");
    raw("recorder_file_append", {1, 2, 3, 4, 5}, {{"x-recording", std::to_string(id.get<std::uint64_t>())}});
    // Opened but never written to, so that the exit has an empty recording to deal with as well.
    call("recorder_file_open", {{"projectRoot", project_.string()}, {"name", "Empty"}, {"kind", "mp4"}});
    // Ends the session with both recordings open. The one with bytes gets its final name; the
    // empty one must leave no file of any kind.
    finish();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(media)) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"Left open.mp4"});
    EXPECT_EQ(fs::file_size(media + "/Left open.mp4"), 5u);
}

// ---- pictures -----------------------------------------------------------------------------

Bytes png_of(std::uint32_t w, std::uint32_t h) {
    // Widening w first makes the product a size_t, so a large picture can't overflow 32 bits.
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    // The values wrap at 256 and also fill the alpha byte, so the pictures are partly transparent.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 13);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size needed; the second call writes the picture into
    // a buffer of that size.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second call sets size to the bytes really written, so anything beyond them is cut off.
    out.resize(size);
    return out;
}

// The size in a JPEG's start-of-frame segment.
std::pair<int, int> jpeg_size(const std::string& base64) {
    // Text that is not base64 becomes an empty list and so ends in {-1, -1}, which no expected
    // size equals.
    const auto bytes = base::base64_decode(base64).value_or(std::vector<std::uint8_t>{});
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return {-1, -1};
    // Walks from segment to segment after the two opening bytes. The furthest byte read is i + 8,
    // which the loop's limit keeps inside the data.
    for (std::size_t i = 2; i + 9 < bytes.size();) {
        if (bytes[i] != 0xFF) return {-1, -1};
        const int marker = bytes[i + 1];
        const std::size_t length = (bytes[i + 2] << 8) | bytes[i + 3];
        // In these segments the height stands at offset 5 and the width at offset 7, both with the
        // high byte first; the pair is returned width first.
        if (marker >= 0xC0 && marker <= 0xC3)
            return {(bytes[i + 7] << 8) | bytes[i + 8], (bytes[i + 5] << 8) | bytes[i + 6]};
        // The length counts its own two bytes but not the two of the marker, hence the added 2.
        i += 2 + length;
    }
    return {-1, -1};
}

TEST_F(DesktopMedia, PicturesAreShrunkToAJpegWithinTheLimits) {
    start();
    // The longer side, 1200, is already below the 1568 reached in the next case, so side length
    // can't be the only limit. The result has 1148172 pixels against 1200000, in nearly the same
    // proportions.
    const json shrunk = raw("shrink_image_bytes", png_of(1200, 1000)).at("ok");
    EXPECT_EQ(shrunk.at("mimeType"), "image/jpeg");
    EXPECT_EQ(shrunk.at("width"), 1174);
    EXPECT_EQ(shrunk.at("height"), 978);
    EXPECT_EQ(shrunk.at("originalWidth"), 1200);
    EXPECT_EQ(shrunk.at("originalHeight"), 1000);
    EXPECT_EQ(jpeg_size(shrunk.at("dataBase64")), std::make_pair(1174, 978));

    // Scaled by 1568 / 100000 the height would be about 0.016; it must stay at 1 and not become 0.
    const json line = raw("shrink_image_bytes", png_of(100000, 1)).at("ok");
    EXPECT_EQ(jpeg_size(line.at("dataBase64")), std::make_pair(1568, 1));
    // A picture already within the limits keeps its size and is not enlarged.
    const json small = raw("shrink_image_bytes", png_of(3, 2)).at("ok");
    EXPECT_EQ(jpeg_size(small.at("dataBase64")), std::make_pair(3, 2));

    const std::string text = "just some words\n";
    const std::string refused = raw("shrink_image_bytes", Bytes(text.begin(), text.end())).at("error");
    EXPECT_TRUE(refused.starts_with("could not read that image: ")) << refused;
    // Half a PNG still begins like a proper one, so the error has to come from reading the data
    // and not from the first bytes.
    Bytes cut = png_of(50, 50);
    cut.resize(cut.size() / 2);
    EXPECT_TRUE(
        raw("shrink_image_bytes", cut).at("error").get<std::string>().starts_with("could not read that image: "));
    EXPECT_EQ(call("shrink_image_bytes").at("error"), "shrink_image_bytes expects the raw file bytes");
    EXPECT_EQ(call("write_clipboard_image").at("error"), "write_clipboard_image expects the raw PNG bytes");

    // Without a display there is no clipboard: nothing to read, nowhere to write.
    EXPECT_EQ(call("read_clipboard_image").at("ok"), nullptr);
    // The picture is a valid PNG, so what fails is the clipboard. Only a non-empty error is asked
    // for, not a particular wording.
    EXPECT_FALSE(raw("write_clipboard_image", png_of(4, 4)).at("error").get<std::string>().empty());
}

}  // namespace
}  // namespace qv_desktop_call_e2e
