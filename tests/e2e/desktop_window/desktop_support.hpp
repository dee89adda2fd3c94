#pragma once
// A private X server for a test and a look at its windows, and a running
// quorvane_desktop.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/child_process.hpp"

namespace qv_desktop_e2e {

struct TopWindow {
    unsigned long id = 0;
    std::string name;
    bool viewable = false;
    int min_width = 0, min_height = 0;      // WM_NORMAL_HINTS
    std::optional<long> motif_decorations;  // _MOTIF_WM_HINTS, when it sets decorations
    int width = 0, height = 0;
};

// Xvfb on a free display, ended with the test.
class XServer {
public:
    XServer();
    ~XServer();
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // The top-level windows of the screen (children of the root).
    std::vector<TopWindow> top_windows() const;
    // How many different colours the window's pixels have (1 = blank).
    std::size_t distinct_colours(unsigned long window) const;
    // A click at (x, y) of the window (button 1: the left one, 3: the
    // right one), through the XTEST extension, so the page sees a real user
    // gesture.
    bool click(unsigned long window, int x, int y, unsigned int button = 1) const;
    // A press and release of the key named `keysym` ("Down", "Return"), to
    // whatever has the keyboard.
    bool press_key(const std::string& keysym) const;
    // Asks the window to close as a window manager's close does (Alt+F4, the
    // task bar's Close): a WM_DELETE_WINDOW message.
    bool ask_to_close(unsigned long window) const;
    // A plain top-level window named `name` over the whole screen, mapped and
    // raised above every other window (for telling which one comes forward).
    unsigned long cover_screen(const std::string& name) const;

private:
    std::optional<quorvane::base::ChildProcess> xvfb_;
    std::string display_;
    void* connection_ = nullptr;
};

// A copy of quorvane_desktop in `folder` with the media plugins shipped beside
// it, and copies of the stand-in sidecar script under the names given (none:
// the desktop finds no children to start). `program`: another build of it
// (one that embeds another page); none: quorvane_desktop itself. Returns the
// program's path.
std::filesystem::path install_desktop(const std::filesystem::path& folder, const std::vector<std::string>& sidecars,
                                      const std::filesystem::path& program = {});

// The mapped windows named "Quorvane Studio".
std::vector<TopWindow> studio_windows(const XServer& x);

// The live processes whose parent is `parent`, and a process's name (its
// first 15 bytes, as the kernel keeps it).
std::vector<pid_t> child_processes(pid_t parent);
std::string process_name(pid_t pid);

// How many times `part` stands in `text` (a line the desktop wrote, say).
std::size_t count(const std::string& text, const std::string& part);

// quorvane_desktop started with `env` (on top of DISPLAY and NO_AT_BRIDGE=1);
// its stderr is collected.
class Desktop {
public:
    Desktop(const std::string& program, const XServer& x, std::map<std::string, std::optional<std::string>> env,
            const std::string& cwd = "");
    ~Desktop();
    bool started() const { return child_.has_value(); }
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    quorvane::base::ChildProcess& child() { return *child_; }
    // The stderr read so far.
    std::string stderr_text() const;

private:
    std::optional<quorvane::base::ChildProcess> child_;
    struct Reader;
    std::shared_ptr<Reader> reader_;
};

}  // namespace qv_desktop_e2e
