/*
 * Runs the desktop program on a private Xvfb display and lets tests look at it and drive it from
 * outside, as a user and a window manager would. The X side keeps one Xlib connection, through
 * which windows are listed, sampled, clicked and closed; those calls return an empty, zero or
 * false result when there is no connection. The program side is copied into a folder, spawned with
 * that display in its environment, and has its stderr gathered by a thread until it is torn down.
 * The display must therefore outlive the program started on it. Process questions are answered
 * from /proc.
 */
#include "desktop_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace qv_desktop_e2e {

using quorvane::base::ChildProcess;
using quorvane::base::LineReader;
using quorvane::base::SpawnOptions;
using quorvane::base::Stdio;

namespace {
// A window can go away between listing it and asking about it; Xlib's default
// handler would end the test process for that.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

// Tries up to eight display numbers. display_ is set only once a server runs and a connection to
// it is open, so after a failure it stays empty and connection_ stays null.
XServer::XServer() {
    XSetErrorHandler(ignore_x_errors);
    // Each test runs in a network namespace of its own, where every display
    // number looks free, so Xvfb's own choice (-displayfd alone) is always :0.
    // But Xvfb compiles its keymap into /tmp/server-<display>.xkm, a file every
    // namespace shares: servers starting together on the same number overwrite
    // each other's keymap and die ("Failed to compile keymap"). So each server
    // gets a number of its own, spread by process id, and a failed start moves on.
    std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // First numbers lie between 1000 and 40999, and each retry moves on by 1 to 97.
    int number = 1000 + static_cast<int>(random() % 40000);
    for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt, number += 1 + static_cast<int>(random() % 97)) {
        SpawnOptions options;
        options.stdout_mode = Stdio::Pipe;
        options.stderr_mode = Stdio::Null;
        auto xvfb = ChildProcess::spawn({"Xvfb", ":" + std::to_string(number), "-displayfd", "1", "-screen", "0",
                                         "1600x1000x24", "-nolisten", "tcp"},
                                        options);
        // A spawn that fails does not depend on the display number, so another number would not
        // help.
        if (!xvfb) return;
        LineReader lines(std::move(xvfb->stdout_pipe()));
        // Written once the server takes connections; end of output = it died.
        auto first = lines.next_line(std::chrono::seconds(30));
        if (!first || !*first || (*first)->empty()) {
            (void)xvfb->kill_group(SIGKILL);
            (void)xvfb->wait();
            continue;
        }
        // Stored before connecting; if the connection then fails, the server is killed, reaped and
        // dropped so that the next attempt starts clean.
        xvfb_.emplace(std::move(*xvfb));
        // Xvfb writes the bare number, so a line "1005" becomes ":1005".
        const std::string display = ":" + **first;
        connection_ = XOpenDisplay(display.c_str());
        if (connection_ != nullptr) {
            display_ = display;
        } else {
            (void)xvfb_->kill_group(SIGKILL);
            (void)xvfb_->wait();
            xvfb_.reset();
        }
    }
}

// The connection is closed while the server still lives: Xlib ends the whole process when it finds
// its connection broken.
XServer::~XServer() {
    if (connection_ != nullptr) XCloseDisplay(static_cast<Display*>(connection_));
    if (xvfb_) (void)xvfb_->kill_group(SIGTERM);
}

// Lists the root window's direct children, from the bottom of the stack to the top. No window
// manager is started here to wrap windows in frames, so a program's own top windows appear
// directly. A window that vanishes midway stays in the list with default values for whatever could
// not be read.
std::vector<TopWindow> XServer::top_windows() const {
    std::vector<TopWindow> out;
    auto* dpy = static_cast<Display*>(connection_);
    if (dpy == nullptr) return out;
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return out;
    const Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    for (unsigned int i = 0; i < count; ++i) {
        TopWindow w;
        w.id = children[i];
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name != nullptr) {
            w.name = name;
            XFree(name);
        }
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(dpy, children[i], &attributes)) {
            w.viewable = attributes.map_state == IsViewable;
            w.width = attributes.width;
            w.height = attributes.height;
        }
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(dpy, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
            w.min_width = hints.min_width;
            w.min_height = hints.min_height;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, children[i], motif, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr) {
            // Xlib hands out 32-bit properties as an array of long, even where long has 64 bits.
            // Bit 2 of the flags in field 0 says that field 2, the decorations, is set; otherwise
            // the default stays.
            const long* fields = reinterpret_cast<const long*>(data);
            if (items >= 3 && (fields[0] & 2)) w.motif_decorations = fields[2];
            XFree(data);
        }
        out.push_back(std::move(w));
    }
    if (children != nullptr) XFree(children);
    return out;
}

// Tells a painted window from a blank one: one flat colour gives 1, a failure 0. Each fourth pixel
// in both directions is read, so 1600 by 1000 takes 400 * 250 = 100000 samples.
std::size_t XServer::distinct_colours(unsigned long window) const {
    auto* dpy = static_cast<Display*>(connection_);
    XWindowAttributes attributes{};
    if (dpy == nullptr || !XGetWindowAttributes(dpy, window, &attributes)) return 0;
    XImage* image = XGetImage(dpy, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < attributes.height; y += 4)
        for (int x = 0; x < attributes.width; x += 4) colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size();
}

// Takes a point relative to the window. XTest events act like real input, so the press goes to
// whatever lies on top at that spot, even if that is another window.
bool XServer::click(unsigned long window, int x, int y, unsigned int button) const {
    auto* dpy = static_cast<Display*>(connection_);
    if (dpy == nullptr) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) return false;
    int root_x = 0, root_y = 0;
    Window child = 0;
    // The pointer moves in screen coordinates: in a window at (100, 50), the point (10, 20)
    // becomes (110, 70).
    if (!XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &root_x, &root_y, &child)) return false;
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    // Sends the buffered requests and waits until the server has handled them; the program may
    // still be reacting when this returns.
    XSync(dpy, False);
    return true;
}

bool XServer::press_key(const std::string& keysym) const {
    auto* dpy = static_cast<Display*>(connection_);
    if (dpy == nullptr) return false;
    // An unknown name, or a symbol with no key in the keymap, gives code 0. No modifier is held,
    // so a symbol that needs Shift arrives as its key's plain one.
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym.c_str()));
    if (code == 0) return false;
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
    return true;
}

// Sends the message a window manager sends for its close button, so the program can run its own
// shutdown, unlike with a killed connection.
bool XServer::ask_to_close(unsigned long window) const {
    auto* dpy = static_cast<Display*>(connection_);
    if (dpy == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the event to the client that created the window. The result
    // only says that the event was sent, not that the window closed.
    const bool sent = XSendEvent(dpy, window, False, NoEventMask, &event) != 0;
    XSync(dpy, False);
    return sent;
}

// Puts a plain white window over everything else. It belongs to this connection and goes away when
// the connection is closed.
unsigned long XServer::cover_screen(const std::string& name) const {
    auto* dpy = static_cast<Display*>(connection_);
    if (dpy == nullptr) return 0;
    const int screen = DefaultScreen(dpy);
    const Window window =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), 0,
                            BlackPixel(dpy, screen), WhitePixel(dpy, screen));
    XStoreName(dpy, window, name.c_str());
    XMapRaised(dpy, window);
    XSync(dpy, False);
    return window;
}

// Returns the path of the copied program. copy_file throws if its target exists, so each call
// needs a folder without an earlier install.
std::filesystem::path install_desktop(const std::filesystem::path& folder, const std::vector<std::string>& sidecars,
                                      const std::filesystem::path& program) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(program.empty() ? std::filesystem::path(QV_DESKTOP_BIN) : program,
                               folder / "quorvane_desktop");
    // Looked up beside the built program, even when another program is passed in; a build without
    // the folder is fine.
    const auto plugins = std::filesystem::path(QV_DESKTOP_BIN).parent_path() / "gstreamer-1.0";
    if (std::filesystem::is_directory(plugins))
        std::filesystem::copy(plugins, folder / "gstreamer-1.0", std::filesystem::copy_options::recursive);
    // Every sidecar is the same fake script under a different name.
    for (const auto& name : sidecars)
        std::filesystem::copy_file(std::filesystem::path(QV_FIXTURES_DIR) / "desktop" / "fake_sidecar.py",
                                   folder / name);
    return folder / "quorvane_desktop";
}

std::vector<TopWindow> studio_windows(const XServer& x) {
    std::vector<TopWindow> out;
    for (auto& w : x.top_windows())
        if (w.viewable && w.name == "Quorvane Studio") out.push_back(std::move(w));
    return out;
}

// Finds direct children only, not grandchildren. Zombies are left out, since they have ended and
// merely wait to be reaped.
std::vector<pid_t> child_processes(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then passed over.
        if (!std::getline(in, line)) continue;
        // The fields after the name, which may hold anything: state, then the parent.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // For "812 (a) b) S 400" the text after the last bracket is " S 400", giving state S and
        // parent 400.
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent && state != 'Z') out.push_back(std::stoi(name));
    }
    return out;
}

// Counts overlapping matches too, as the search moves on by one character: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Linux cuts this name to 15 characters: "quorvane_server" just fits, while "quorvane_desktop"
// reads as "quorvane_deskto". A process that is gone gives an empty name.
std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Shared by the Desktop and its reading thread. The mutex guards text, and stop is atomic because
// the thread checks it without the lock.
struct Desktop::Reader {
    std::mutex mutex;
    std::string text;
    std::atomic<bool> stop{false};
    std::thread thread;
};

Desktop::Desktop(const std::string& program, const XServer& x, std::map<std::string, std::optional<std::string>> env,
                 const std::string& cwd) {
    SpawnOptions options;
    options.env = std::move(env);
    // Set after the caller's map is taken over, so these two win over entries of the same name.
    options.env["DISPLAY"] = x.display();
    options.env["NO_AT_BRIDGE"] = "1";
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Pipe;
    if (!cwd.empty()) options.cwd = cwd;
    auto child = ChildProcess::spawn({program}, options);
    // A failed spawn leaves both child_ and reader_ empty, which the destructor and stderr_text
    // allow for.
    if (!child) return;
    child_.emplace(std::move(*child));
    reader_ = std::make_shared<Reader>();
    // The thread owns the pipe and its own reference to the Reader. Reading all the time also
    // keeps the program from blocking on a full pipe.
    reader_->thread = std::thread([reader = reader_, fd = std::move(child_->stderr_pipe())]() mutable {
        char buffer[4096];
        // A web process that outlives the desktop may hold the pipe open: stop on request.
        while (!reader->stop) {
            pollfd p{fd.get(), POLLIN, 0};
            // Wakes at least every 100 ms, which bounds how long the destructor waits for stop to
            // be noticed.
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard lock(reader->mutex);
            reader->text.append(buffer, static_cast<std::size_t>(n));
        }
    });
}

// Kills the program's whole group and reaps the program before stopping the thread, so its output
// is read for as long as it runs. The join is required: destroying a joinable std::thread
// terminates the process.
Desktop::~Desktop() {
    if (child_) {
        (void)child_->kill_group(SIGKILL);
        (void)child_->wait();
    }
    if (reader_ && reader_->thread.joinable()) {
        reader_->stop = true;
        reader_->thread.join();
    }
}

// Returns a copy of what has arrived so far, so it can be called while the program still writes.
std::string Desktop::stderr_text() const {
    if (!reader_) return "";
    std::lock_guard lock(reader_->mutex);
    return reader_->text;
}

}  // namespace qv_desktop_e2e
