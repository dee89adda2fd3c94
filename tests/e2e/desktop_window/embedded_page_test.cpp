// The window on a page embedded as the studio's is (embedded_page/): what it
// does with the addresses of its own origin, quorvane://localhost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop_support.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace qv_desktop_e2e {
namespace {

using quorvane::testing::TempDir;
using quorvane::testing::wait_until;
using namespace std::chrono_literals;

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

std::string read_all(const std::filesystem::path& path) { return quorvane::testing::read_file(path.string()); }

// "Download Linked File" of the right-click menu on the page's links. A
// relative link (an answer's `src/main.cpp`) names no file of the app, and
// is refused in words: nothing lands in Downloads. A link to a file of the
// app's own saves that file. Before, the app's scheme answered the unknown
// path with the studio's index.html, and that was saved as main.cpp.
TEST(EmbeddedPage, DownloadLinkedFileSavesTheAppsOwnFileAndNeverTheStudiosPageInstead) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "no Xvfb";
    TempDir dir;
    const auto downloads = dir / "downloads";
    std::filesystem::create_directories(downloads);
    const auto program = install_desktop(dir / "app", {}, QV_DESKTOP_EMBEDDED_PAGE_BIN);
    Desktop desktop(program.string(), x, {{"HOME", dir.path().string()}, {"XDG_DOWNLOAD_DIR", downloads.string()}});
    ASSERT_TRUE(desktop.started());
    ASSERT_TRUE(wait_until(
        [&] { return desktop.stderr_text().find("[window] the page finished loading") != std::string::npos; }, 60s))
        << desktop.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !studio_windows(x).empty(); }, 60s));
    const TopWindow studio = studio_windows(x).front();

    std::set<unsigned long> shown;
    for (const auto& w : x.top_windows())
        if (w.viewable) shown.insert(w.id);
    // A window shown since the page loaded (the menu, the refusal), by name or by any.
    const auto new_window = [&](const std::string& name) -> std::optional<TopWindow> {
        for (const auto& w : x.top_windows())
            if (w.viewable && !shown.contains(w.id) && w.height > 10 && (name.empty() || w.name == name)) return w;
        return std::nullopt;
    };
    const auto shoot = [&](const std::string& name) {
        if (const char* shots = std::getenv("QV_DESKTOP_SHOTS"); shots != nullptr && *shots != '\0')
            (void)quorvane::base::run_command({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                                               "1600x1000", "-i", x.display(), "-frames:v", "1",
                                               (std::filesystem::path(shots) / name).string()});
    };
    // The link's menu: Open Link, Open Link in New Window, Download Linked File, Copy Link Address.
    const auto download_linked_file = [&](int y, const std::string& shot) {
        ASSERT_TRUE(x.click(studio.id, studio.width / 2, y, 3)) << "no XTEST on this X server";
        ASSERT_TRUE(wait_until([&] { return new_window("").has_value(); }, 60s)) << "no menu on the link";
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(x.press_key("Down"));
        shoot(shot);
        ASSERT_TRUE(x.press_key("Return"));
    };

    const std::string refused = "[window] quorvane://localhost/src/main.cpp names no file of the app: not downloaded";
    download_linked_file(studio.height / 4, "download-relative-link.png");
    EXPECT_TRUE(wait_until(
        [&] {
            return desktop.stderr_text().find(refused) != std::string::npos ||
                   desktop.stderr_text().find("[window] downloaded") != std::string::npos;
        },
        60s))
        << desktop.stderr_text();
    EXPECT_NE(desktop.stderr_text().find(refused), std::string::npos) << desktop.stderr_text();
    for (const auto& file : files_in(downloads))
        ADD_FAILURE() << file.filename() << " was saved: " << read_all(file).substr(0, 200);
    // The user is told, in a window of its own over the studio's.
    ASSERT_TRUE(wait_until([&] { return new_window("Not downloaded").has_value(); }, 60s)) << desktop.stderr_text();
    shoot("download-refused.png");
    ASSERT_TRUE(x.ask_to_close(new_window("Not downloaded")->id));
    ASSERT_TRUE(wait_until([&] { return !new_window("Not downloaded").has_value(); }, 60s));

    download_linked_file(studio.height * 3 / 4, "download-app-file.png");
    ASSERT_TRUE(wait_until([&] { return desktop.stderr_text().find("[window] downloaded") != std::string::npos; }, 60s))
        << desktop.stderr_text();
    EXPECT_EQ(files_in(downloads), std::vector<std::filesystem::path>{downloads / "note.txt"});
    EXPECT_EQ(read_all(downloads / "note.txt"), "a file of the app\n");
    EXPECT_EQ(studio_windows(x).size(), 1u);
}

}  // namespace
}  // namespace qv_desktop_e2e
