/*
 * Exercises the file helpers on real files in a temporary folder: reading with a size cap,
 * replacing a file atomically or in place, private files and folders, settings files, and renames
 * that must not overwrite. Failures that are hard to provoke come from a hook,
 * set_atomic_write_fault, which is called with the name of each step and returns an errno value to
 * make that step fail or 0 to let it run. The hook is shared by the whole process, so tests that
 * set it must also clear it. After a failure the tests usually look at three things: the old
 * content, the permissions and the names left in the folder.
 */
#include "quorvane/base/file_io.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstring>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "file_io_faults.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::base {
namespace {
namespace fs = std::filesystem;
using quorvane::testing::TempDir;

std::uint32_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so the result compares directly with values such as 0600.
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Folder iteration has no fixed order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Clears the fault hook when a test ends, also when an ASSERT returns early. The hooks often
// capture local variables by reference and must not outlive them.
struct FaultGuard {
    ~FaultGuard() { detail::set_atomic_write_fault(nullptr); }
};

TEST(ReadFile, SizeCapAndErrors) {
    TempDir dir;
    dir.write("ten", "0123456789");
    EXPECT_EQ(read_file(dir / "ten").value(), "0123456789");
    EXPECT_EQ(read_file(dir / "ten", 10).value(), "0123456789");
    // The cap is inclusive: ten bytes pass a cap of 10 and are refused at 9, with an error instead
    // of a shortened text.
    auto big = read_file(dir / "ten", 9);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, Error::Kind::InvalidInput);
    EXPECT_EQ(read_file(dir / "missing").error().kind, Error::Kind::NotFound);
    EXPECT_FALSE(read_file(dir.path()));
}

TEST(WriteFileAtomic, CreatesAndReplacesWithModes) {
    TempDir dir;
    fs::path target = dir / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "one"));
    EXPECT_EQ(read_file(target).value(), "one");
    EXPECT_EQ(mode_of(target), 0644u);

    // Replacing a file also sets the requested mode: the 0644 of the first write does not carry
    // over.
    ASSERT_TRUE(write_file_atomic(target, "two", FileMode::secret()));
    EXPECT_EQ(read_file(target).value(), "two");
    EXPECT_EQ(mode_of(target), 0600u);

    // 0640 is neither the default nor the fallback below, so finding it afterwards proves that the
    // mode was read from the existing file. The fallback 0600 counts just for a file that is new.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomic(target, "three", FileMode::keep_or(0600)));
    EXPECT_EQ(mode_of(target), 0640u);
    ASSERT_TRUE(write_file_atomic(dir / "fresh", "", FileMode::keep_or(0600)));
    EXPECT_EQ(mode_of(dir / "fresh"), 0600u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fresh", "settings.json"}));
}

TEST(WriteFileAtomic, FailedWriteKeepsOldFileAndLeavesNoTemp) {
    FaultGuard guard;
    for (std::string step : {"create", "write", "sync", "rename"}) {
        TempDir dir;
        fs::path target = dir / "token";
        ASSERT_TRUE(write_file_atomic(target, "old", FileMode::secret()));
        // The step name is captured by value. Just the matching step reports a full disk; the
        // steps before it really run, so there can be a temporary file to clean up.
        detail::set_atomic_write_fault([step](std::string_view s) { return s == step ? ENOSPC : 0; });
        auto written = write_file_atomic(target, "new content");
        // The hook is cleared before the checks, so nothing after this point runs with the fault
        // in place.
        detail::set_atomic_write_fault(nullptr);
        ASSERT_FALSE(written) << step;
        EXPECT_NE(written.error().message.find("No space left"), std::string::npos) << written.error().message;
        EXPECT_EQ(read_file(target).value(), "old") << step;
        // The failed write asked for the default mode, so 0600 shows that the old file's
        // permissions were not touched either.
        EXPECT_EQ(mode_of(target), 0600u) << step;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"token"}) << step;
    }
}

TEST(WriteFileAtomic, RealFailuresLeaveNoTemp) {
    TempDir dir;
    fs::create_directories(dir / "occupied" / "child");  // rename over a non-empty folder fails
    EXPECT_FALSE(write_file_atomic(dir / "occupied", "x"));
    // The temporary file must be gone even though a real rename failed, not a simulated one.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"occupied"});
    dir.write("plain", "x");
    EXPECT_FALSE(write_file_atomic(dir / "plain" / "f", "x"));  // a file where a folder must be
}

TEST(WriteFileAtomic, CreatesTheMissingFolderChain) {
    TempDir dir;
    ASSERT_TRUE(write_file_atomic(dir / "a" / "b" / "c.json", "{}\n"));
    EXPECT_EQ(read_file(dir / "a" / "b" / "c.json").value(), "{}\n");
}

TEST(WriteFileAtomic, OnlyAnAccessDeniedRenameIsTriedAgainThreeTimesInAll) {
    FaultGuard guard;
    struct Case {
        const char* name;
        // Each list is longer than the number of tries expected whenever the write must fail. A
        // try too many would then read the 0, succeed and show up in both the count and the
        // content, instead of reading past the end.
        std::vector<int> rename_errors;  // one per try; 0 lets the rename through
        bool written;
        int renames;
    } cases[] = {
        {"denied twice then through", {EACCES, EACCES, 0}, true, 3},
        {"denied three times", {EACCES, EPERM, EACCES, 0}, false, 3},
        {"other failure not retried", {EXDEV, 0}, false, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path target = dir / "agent-tools.json";
        ASSERT_TRUE(write_file_atomic(target, "old"));
        int renames = 0;
        detail::set_atomic_write_fault([&](std::string_view step) {
            if (step != "rename") return 0;
            // The counter picks the answer for this try and counts it at once: with EACCES,
            // EACCES, 0 the third call lets the rename through.
            return c.rename_errors[static_cast<std::size_t>(renames++)];
        });
        auto written = write_file_atomic(target, "new");
        detail::set_atomic_write_fault(nullptr);
        EXPECT_EQ(written.has_value(), c.written) << c.name;
        EXPECT_EQ(renames, c.renames) << c.name;
        EXPECT_EQ(read_file(target).value(), c.written ? "new" : "old") << c.name;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"agent-tools.json"}) << c.name;
    }
}

TEST(WriteFileAtomic, ItsTemporaryFileHasTheOneRecognisedName) {
    FaultGuard guard;
    TempDir dir;
    std::vector<std::string> seen;
    detail::set_atomic_write_fault([&](std::string_view step) {
        // Just before the rename the temporary file exists and the target does not yet, so the
        // folder holds exactly one name.
        if (step == "rename") seen = names_in(dir.path());
        return 0;
    });
    ASSERT_TRUE(write_file_atomic(dir / "notes.md", "x"));
    detail::set_atomic_write_fault(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(is_atomic_write_temp_name(seen[0])) << seen[0];
    EXPECT_TRUE(seen[0].starts_with("notes.md.tmp.")) << seen[0];

    // Each name misses the pattern in one way: no suffix, 13 digits, capital letters, too few
    // digits, something after the digits, nothing before ".tmp.", a dash for the dot, and a 'g'
    // that is no hex digit.
    for (const char* other :
         {"notes.md", "notes.tmp.0123456789abc", "notes.tmp.0123456789AB", "notes.tmp.01234567",
          "notes.tmp.0123456789ab.txt", ".tmp.0123456789ab", "notes.tmp-0123456789ab", "notes.tmp.0123456789ag"}) {
        EXPECT_FALSE(is_atomic_write_temp_name(other)) << other;
    }
    EXPECT_TRUE(is_atomic_write_temp_name("a.tmp.0123456789ab"));
}

// A file of two names written in place: both names read what was written, or
// both the old bytes when the write stopped part-way (here at a file size
// limit, as a full disk stops it).
TEST(WriteFileInPlace, BothNamesReadTheNewBytesOrTheOldOnes) {
    struct Case {
        const char* name;
        std::string bytes;
        rlim_t size_limit;  // RLIM_INFINITY: none
        bool written;
    };
    // The old text has 20 bytes, less than the limit of 64 in the last case. That write can
    // therefore begin and fail later, while the old bytes still fit when they are put back.
    const std::string old = "old text, two names\n";
    const Case cases[] = {
        {"longer", old + "and a line more\n", RLIM_INFINITY, true},
        {"shorter", "cut\n", RLIM_INFINITY, true},
        {"empty", "", RLIM_INFINITY, true},
        {"stopped part-way", std::string(4096, 'x'), 64, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("file.txt", old);
        ::chmod((dir / "file.txt").c_str(), 0750);
        // A hard link gives the same file a second name. Replacing the file by a rename would
        // leave this name with the old content.
        ASSERT_EQ(::link((dir / "file.txt").c_str(), (dir / "twin.txt").c_str()), 0);
        rlimit was{};
        ::getrlimit(RLIMIT_FSIZE, &was);
        // Writing beyond the size limit raises SIGXFSZ, which by default ends the process.
        // Ignored, it lets the write fail with an error that the code under test can handle.
        auto* signalled = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = was;
        // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
        // afterwards.
        limit.rlim_cur = c.size_limit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_file_in_place(dir / "file.txt", c.bytes);
        ::setrlimit(RLIMIT_FSIZE, &was);
        // The limit and the signal action belong to the whole process, so both are put back before
        // any check can end the test.
        std::signal(SIGXFSZ, signalled);
        EXPECT_EQ(written.has_value(), c.written) << c.name;
        const std::string want = c.written ? c.bytes : old;
        EXPECT_EQ(read_file(dir / "file.txt").value(), want) << c.name;
        EXPECT_EQ(read_file(dir / "twin.txt").value(), want) << c.name;
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat((dir / "file.txt").c_str(), &a), 0);
        ASSERT_EQ(::stat((dir / "twin.txt").c_str(), &b), 0);
        // The same inode behind both names shows that the file was rewritten and not replaced; the
        // unusual mode 0750 must survive as well.
        EXPECT_EQ(a.st_ino, b.st_ino) << c.name;
        EXPECT_EQ(a.st_mode & 07777, 0750u) << c.name;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file.txt", "twin.txt"})) << c.name;
    }
}

TEST(WriteFileInPlace, NeverFollowsALinkAtItsEnd) {
    TempDir dir;
    dir.write("target.txt", "kept");
    fs::create_symlink(dir / "target.txt", dir / "link.txt");
    EXPECT_FALSE(write_file_in_place(dir / "link.txt", "new"));
    EXPECT_EQ(read_file(dir / "target.txt").value(), "kept");
    // Writing in place needs an existing file: a missing one is an error and is not created.
    EXPECT_FALSE(write_file_in_place(dir / "missing.txt", "new"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.txt", "target.txt"}));
}

// A file another program wrote (a video export) is synced before it is
// renamed into place; a sync or a rename that fails leaves it under its
// own name and the target as it was; a folder sync that fails leaves it in
// place and says so.
TEST(SyncAndRename, SyncsTheFileBeforeItTakesItsName) {
    FaultGuard guard;
    struct Case {
        const char* name;
        const char* failing;  // the step that fails with EIO; none when null
        // The steps in the order expected, ending with the one that fails, so a step attempted
        // after a failure is noticed too.
        std::vector<std::string> steps;
        std::vector<std::string> left;
    } cases[] = {
        {"put in place", nullptr, {"sync", "rename", "folder-sync"}, {"clip.mp4"}},
        {"sync fails", "sync", {"sync"}, {"clip.mp4", "clip.mp4.part"}},
        {"rename fails", "rename", {"sync", "rename"}, {"clip.mp4", "clip.mp4.part"}},
        // in place all the same: only told that its name may not be on the disk yet
        {"folder sync fails", "folder-sync", {"sync", "rename", "folder-sync"}, {"clip.mp4"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("clip.mp4", "old video");
        dir.write("clip.mp4.part", "new video");
        std::vector<std::string> steps;
        detail::set_atomic_write_fault([&](std::string_view step) {
            steps.emplace_back(step);
            // The null check comes first because comparing a string_view with a null pointer is
            // undefined. EIO is returned for the one failing step.
            return c.failing && step == c.failing ? EIO : 0;
        });
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        auto placed = sync_and_rename(folder, "clip.mp4.part", "clip.mp4");
        ::close(folder);
        detail::set_atomic_write_fault(nullptr);
        // One remaining name means that the .part file has taken the target's name; two mean that
        // it still stands beside the old file.
        const bool in_place = c.left.size() == 1;
        EXPECT_EQ(placed.has_value(), in_place) << c.name;
        if (!placed) {
            EXPECT_EQ(placed.error(), EIO) << c.name;
        } else {
            // Once the rename is done the call counts as successful, and a failed folder sync is
            // reported in unsynced. The case "folder sync fails" has a value here with unsynced
            // set to EIO.
            EXPECT_EQ(placed->unsynced, c.failing ? EIO : 0) << c.name;
        }
        EXPECT_EQ(steps, c.steps) << c.name;
        EXPECT_EQ(names_in(dir.path()), c.left) << c.name;
        EXPECT_EQ(read_file(dir / "clip.mp4").value(), in_place ? "new video" : "old video") << c.name;
    }
    // a link in the file's place is not followed
    TempDir dir;
    dir.write("elsewhere.mp4", "theirs");
    fs::create_symlink(dir / "elsewhere.mp4", dir / "clip.mp4.part");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    auto placed = sync_and_rename(folder, "clip.mp4.part", "clip.mp4");
    ::close(folder);
    ASSERT_FALSE(placed);
    // ELOOP is what opening a link with O_NOFOLLOW gives. The link keeps its own name and no
    // clip.mp4 appears.
    EXPECT_EQ(placed.error(), ELOOP);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"clip.mp4.part", "elsewhere.mp4"}));
}

TEST(EnsurePrivateDir, CreatesAndTightens) {
    TempDir dir;
    fs::path nested = dir / "a" / "b";
    ASSERT_TRUE(ensure_private_dir(nested));
    EXPECT_EQ(mode_of(nested), 0700u);
    // The folder created on the way gets the private mode too, not just the last one.
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    // Loosens the folder by hand, so that the next call has something to tighten in a folder that
    // already exists.
    ASSERT_EQ(::chmod(nested.c_str(), 0755), 0);
    ASSERT_TRUE(ensure_private_dir(nested));
    EXPECT_EQ(mode_of(nested), 0700u);
    dir.write("file", "x");
    EXPECT_FALSE(ensure_private_dir(dir / "file"));
    // A link to a folder elsewhere: accepted, and its target keeps its mode.
    ASSERT_EQ(::chmod(nested.c_str(), 0755), 0);
    fs::create_directory_symlink(nested, dir / "link");
    EXPECT_TRUE(ensure_private_dir(dir / "link"));
    EXPECT_EQ(mode_of(nested), 0755u);
}

// The user's own files and folders are the owner's alone at their creation,
// whatever the umask; existing ones are left as they are.
TEST(PrivateFiles, AreOwnerOnlyFromTheirCreationUnderAnyUmask) {
    // The umask belongs to the process and would change the modes checked here, so a known value
    // is set first and the old one restored at the end.
    const mode_t old_mask = ::umask(022);
    TempDir dir;
    // The result is true when the file was made and false when the name was already taken. The
    // value given to value_or is the opposite of the one expected, here and below, so an error
    // fails the check as well.
    EXPECT_EQ(create_private_file(dir / "made.json", "{}\n").value_or(false), true);
    EXPECT_EQ(mode_of(dir / "made.json"), 0600u);
    dir.write("kept.json", "old");
    ASSERT_EQ(::chmod((dir / "kept.json").c_str(), 0644), 0);
    EXPECT_EQ(create_private_file(dir / "kept.json", "new").value_or(true), false);
    EXPECT_EQ(read_file(dir / "kept.json").value_or(""), "old");
    EXPECT_EQ(mode_of(dir / "kept.json"), 0644u);
    fs::create_symlink(dir / "elsewhere", dir / "link.json");
    EXPECT_EQ(create_private_file(dir / "link.json", "x").value_or(true), false) << "a link is never followed";
    // The link points to a file that does not exist. Had it been followed, that file would now
    // have been created.
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    const struct {
        FileMode mode;
        unsigned folder;
        unsigned file;
    } writes[] = {
        {FileMode::secret(), 0700, 0600}, {FileMode::keep_or(0600), 0700, 0600}, {FileMode::regular(), 0755, 0644}};
    int n = 0;
    for (const auto& w : writes) {
        // Two folder levels are missing for each write, for example w1/deeper, so the mode is
        // checked on both. Private files get 0700 folders, regular ones 0755.
        const fs::path file = dir / ("w" + std::to_string(++n)) / "deeper" / "f.json";
        ASSERT_TRUE(write_file_atomic(file, "x", w.mode)) << n;
        EXPECT_EQ(mode_of(file), w.file) << n;
        EXPECT_EQ(mode_of(file.parent_path()), w.folder) << n;
        EXPECT_EQ(mode_of(file.parent_path().parent_path()), w.folder) << n;
    }

    ASSERT_TRUE(ensure_private_dir(dir / "tree"));
    ASSERT_EQ(::mkdir((dir / "tree" / "sub").c_str(), 0755), 0);
    dir.write("tree/sub/f", "x");
    // The execute bit is set on purpose: taking away the rights of group and others turns 0755
    // into 0700, while a fixed file mode of 0600 would lose it.
    ASSERT_EQ(::chmod((dir / "tree" / "sub" / "f").c_str(), 0755), 0);
    dir.write("outside", "x");
    ASSERT_EQ(::chmod((dir / "outside").c_str(), 0644), 0);
    // chmod follows links, so a walk that did not skip this one would change the file outside the
    // tree.
    fs::create_symlink(dir / "outside", dir / "tree" / "sub" / "link");
    restrict_to_owner(dir / "tree", true);
    EXPECT_EQ(mode_of(dir / "tree" / "sub"), 0700u);
    EXPECT_EQ(mode_of(dir / "tree" / "sub" / "f"), 0700u) << "the owner's bits stay";
    EXPECT_EQ(mode_of(dir / "outside"), 0644u) << "a link is not followed";
    ::umask(old_mask);
}

TEST(Settings, OutcomesAndDamagedRename) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        SettingsOutcome outcome;
        bool set_aside;
    } cases[] = {
        {"good", R"({"theme":"dark"})", SettingsOutcome::Loaded, false},
        {"missing", std::nullopt, SettingsOutcome::Missing, false},
        {"not_json", "{theme: dark", SettingsOutcome::Damaged, true},
        {"empty", "", SettingsOutcome::Missing, false},
        {"blank", "  \n", SettingsOutcome::Missing, false},
        {"too_large", std::string(64, ' ') + "{}", SettingsOutcome::Damaged, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path file = dir / "settings.json";
        if (c.content) dir.write("settings.json", *c.content);
        SettingsReadOptions options;
        // The case "too_large" has 66 bytes and would be valid JSON, so the cap alone makes it
        // damaged. The blank file stays below the cap and counts as missing, without being set
        // aside.
        options.max_bytes = 64;
        SettingsRead read = read_settings_json(file, options);
        EXPECT_EQ(read.outcome, c.outcome) << c.name;
        EXPECT_EQ(fs::exists(dir / "settings.json.damaged"), c.set_aside) << c.name;
        if (c.set_aside) {
            // The bad file is moved and not copied: its old name is free again and its bytes are
            // kept under the new one.
            EXPECT_FALSE(fs::exists(file)) << c.name;
            EXPECT_EQ(read_file(dir / "settings.json.damaged").value(), *c.content) << c.name;
            EXPECT_FALSE(read.problem.empty()) << c.name;
        }
        if (c.outcome == SettingsOutcome::Loaded) {
            EXPECT_EQ(read.json["theme"], "dark");
        }
    }
}

TEST(Settings, TypedReaderSetsAsideWhatTheDecoderRefuses) {
    TempDir dir;
    // Turns the parsed JSON into the wanted type or refuses it. The reader treats a refusal like a
    // damaged file.
    auto decode = [](const nlohmann::json& j) -> Result<int> {
        if (!j.contains("port") || !j["port"].is_number_integer()) return fail(Error::Kind::Parse, "port is missing");
        return j["port"].get<int>();
    };
    dir.write("a.json", R"({"port": 8080})");
    // The fallback 1 differs from the stored 8080, so the result must come from the file.
    EXPECT_EQ(read_settings(dir / "a.json", 1, decode), 8080);
    dir.write("b.json", R"({"port": "x"})");
    // This is valid JSON, but the port is a string. The decoder's refusal yields the fallback and
    // moves the file aside.
    EXPECT_EQ(read_settings<int>(dir / "b.json", 1, decode), 1);
    EXPECT_TRUE(fs::exists(dir / "b.json.damaged"));
    // A missing file also yields the fallback, but there is nothing to set aside.
    EXPECT_EQ(read_settings<int>(dir / "c.json", 7, decode), 7);
    EXPECT_FALSE(fs::exists(dir / "c.json.damaged"));
}

// The guarded reader as the settings of the tool switches use it: no size
// cap, the file named for people in every line it logs.
TEST(Settings, GuardedReaderLogsInItsOwnWordsAndLeavesUnreadableFilesAlone) {
    struct Case {
        const char* name;
        std::string content;
        bool damaged_name_taken;  // a folder already holds the .damaged name
        SettingsOutcome outcome;
        bool set_aside;
        const char* logged;  // start of the one line logged, or empty
        const char* error;   // start of the returned error, or empty
    } cases[] = {
        {"brace", "{", false, SettingsOutcome::Damaged, true, "ERROR|the switches could not be read (", ""},
        {"not utf-8", "{\"a\":\"\xff\"}", false, SettingsOutcome::Unreadable, false,
         "WARN|the switches could not be opened: stream did not contain valid UTF-8", "stream did not contain"},
        {"large", "{\"pad\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"}", false, SettingsOutcome::Loaded, false, "",
         ""},
        {"kept when it cannot be moved", "[1,", true, SettingsOutcome::Damaged, false,
         "ERROR|the switches could not be read (", "the switches could not be read: "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "USER");
        const fs::path file = dir / "USER" / "agent-tools.json";
        dir.write("USER/agent-tools.json", c.content);
        // A file cannot be renamed over a folder, so in this case setting aside must fail.
        // Otherwise an older .damaged file is there, which the move replaces.
        if (c.damaged_name_taken) {
            fs::create_directories(dir / "USER" / "agent-tools.json.damaged");
            dir.write("USER/agent-tools.json.damaged/keep", "older");
        } else {
            dir.write("USER/agent-tools.json.damaged", "older");
        }

        std::ostringstream captured;
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
        // Each line comes out as level, a bar and the message, the form in which the cases state
        // what they expect.
        sink->set_pattern("%^%l%$|%v");
        add_log_sink(sink);
        SettingsReadOptions options;
        options.max_bytes = std::nullopt;
        options.what = "the switches";
        SettingsRead read = read_settings_json(file, options);
        // The sink writes to the local stream, so it is taken out before the test goes on and the
        // stream goes away.
        remove_log_sink(sink);

        EXPECT_EQ(read.outcome, c.outcome) << c.name;
        EXPECT_EQ(fs::exists(file), !c.set_aside) << c.name;
        const fs::path older =
            dir / "USER" / (c.damaged_name_taken ? "agent-tools.json.damaged/keep" : "agent-tools.json.damaged");
        // After a successful move the .damaged name holds the new bad content. In the other cases
        // the older content must be untouched.
        EXPECT_EQ(read_file(older).value(), c.set_aside ? c.content : "older") << c.name;
        std::string logged = captured.str();
        if (*c.logged) {
            std::string expected = c.logged;
            // An expected "WARN|text" is split at the bar: the first part selects the level, which
            // spdlog writes as "warning" or "error", and the second is searched for in the log.
            std::string level = expected.substr(0, expected.find('|'));
            std::string message = expected.substr(expected.find('|') + 1);
            EXPECT_NE(logged.find(message), std::string::npos) << c.name << ": " << logged;
            // Counting line ends makes sure that the problem is logged once, not again at every
            // layer.
            EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.name << ": " << logged;
            EXPECT_TRUE(logged.starts_with(level == "ERROR" ? "error|" : "warning|")) << c.name << ": " << logged;
        } else {
            EXPECT_EQ(logged, "") << c.name;
        }
        // An error is returned when the file stays where it is: it could not be read as text, or
        // it could not be moved. A damaged file that was moved away gives none.
        EXPECT_EQ(read.error.has_value(), *c.error != '\0') << c.name;
        if (read.error) {
            EXPECT_TRUE(read.error->message.starts_with(c.error)) << c.name << ": " << read.error->message;
        }
    }
}

TEST(Settings, RecordReaderGivesRecordNothingOrError) {
    TempDir dir;
    // The type check comes first because the content may be any JSON value, such as the plain
    // number 12 below.
    auto decode = [](const nlohmann::json& j) -> Result<int> {
        if (!j.is_object() || !j.contains("port")) return fail(Error::Kind::InvalidInput, "missing field `port`");
        return j["port"].get<int>();
    };
    SettingsReadOptions options;
    options.what = "the ports";
    dir.write("a.json", R"({"port": 8080})");
    EXPECT_EQ(read_settings_record<int>(dir / "a.json", decode, options).value(), 8080);
    dir.write("b.json", "12");
    // A refused record counts as no record: the call succeeds with nothing in it, and the file is
    // set aside. A missing file gives the same empty value.
    EXPECT_EQ(read_settings_record<int>(dir / "b.json", decode, options).value(), std::nullopt);
    EXPECT_EQ(read_file(dir / "b.json.damaged").value(), "12");
    EXPECT_EQ(read_settings_record<int>(dir / "c.json", decode, options).value(), std::nullopt);
    fs::create_directories(dir / "d.json");
    // A folder in the file's place cannot be read, which is an error and not an empty value; it
    // must stay where it is.
    EXPECT_FALSE(read_settings_record<int>(dir / "d.json", decode, options));
    EXPECT_TRUE(fs::is_directory(dir / "d.json"));
}

TEST(Paths, HomeDataDirFollowsHome) {
    TempDir dir;
    quorvane::testing::ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(home_data_dir(), dir.path() / ".quorvane");
    // With HOME unset the parent folder depends on the machine and the user, so just the last part
    // of the path is checked.
    quorvane::testing::ScopedEnv unset("HOME", std::nullopt);
    EXPECT_EQ(home_data_dir().filename(), ".quorvane");
}

// rename_no_replace never replaces what has the new name: with the system's
// flag, and by its other means where the file system refuses the flag (and,
// further, hard links).
TEST(RenameNoReplace, NeverReplacesATakenNameWithTheFlagOrWithout) {
    struct Case {
        const char* name;
        const char* refused;  // the steps the file system refuses ("" none)
        bool folder;          // a folder is renamed, else a file
        bool taken;           // the new name holds an entry already
    };
    const Case cases[] = {
        {"flag, free name", "", false, false},
        {"flag, taken name", "", false, true},
        {"no flag, free name", "rename-noreplace", false, false},
        {"no flag, taken name", "rename-noreplace", false, true},
        {"no flag nor links, free name", "rename-noreplace link", false, false},
        {"no flag nor links, taken name", "rename-noreplace link", false, true},
        {"no flag, a folder to a free name", "rename-noreplace", true, false},
        {"no flag, a folder to an empty folder's name", "rename-noreplace", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FaultGuard guard;
        const std::string refused = c.refused;
        detail::set_atomic_write_fault([refused](std::string_view step) {
            // The search is for a part of the text, so "rename-noreplace link" refuses both steps,
            // and a step called "rename" would match as well. The values are those Linux gives:
            // EINVAL for a rename flag that the file system does not know, EPERM where it has no
            // hard links.
            return !refused.empty() && refused.find(step) != std::string::npos ? (step == "link" ? EPERM : EINVAL) : 0;
        });
        if (c.folder)
            fs::create_directories(dir / "old" / "inner");
        else
            dir.write("old", "moved");
        // An empty folder is the hard case: an ordinary rename of a folder replaces it without
        // complaint, so the refusal has to come from the call itself.
        if (c.taken && c.folder) fs::create_directory(dir / "new");
        if (c.taken && !c.folder) dir.write("new", "the other program's");
        const int fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto renamed = rename_no_replace(fd, "old", fd, "new");
        ::close(fd);
        if (c.taken) {
            ASSERT_FALSE(renamed);
            // The same error is wanted whichever means was used, so a caller need not know what
            // the file system supports.
            EXPECT_EQ(renamed.error(), EEXIST);
            EXPECT_TRUE(fs::exists(dir / "old"));
            // The moved folder would bring "inner" with it, so an empty "new" proves that it was
            // not replaced.
            if (c.folder)
                EXPECT_TRUE(fs::is_empty(dir / "new"));
            else
                EXPECT_EQ(read_file(dir / "new").value(), "the other program's");
        } else {
            ASSERT_TRUE(renamed) << std::strerror(renamed.error());
            // The old name must be gone too, which a way through hard links has to see to itself,
            // since linking merely adds a second name.
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new"});
            if (c.folder)
                EXPECT_TRUE(fs::is_directory(dir / "new" / "inner"));
            else
                EXPECT_EQ(read_file(dir / "new").value(), "moved");
        }
    }
}

}  // namespace
}  // namespace quorvane::base
