// A viewer of one run: the kept output first, then what follows, on a
// thread of its own; typed bytes and control frames go to the run.
#include <thread>

#include "quorvane/base/log.hpp"
#include "quorvane/net/websocket.hpp"
#include "quorvane/server/scripts/output.hpp"
#include "quorvane/server/scripts/runner.hpp"
#include "quorvane/server/terminal/control_msg.hpp"
#include "quorvane/server/terminal/pty_io.hpp"

namespace quorvane::server::scripts {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrameLimit = 65'536;

auto log() { return base::logger("quorvane_server::modules::scripts::runner"); }

struct Viewer {
    std::shared_ptr<ScriptProcess> entry;
    std::weak_ptr<net::WebSocketSender> sender;  // its reading is held while the run's input waits
    std::atomic<bool> paused{false};
    std::atomic<bool> gone{false};
};

// The row the viewer was shown last: what was sent after the last line feed (its start, for a long one).
class ShownRow {
public:
    void add(std::string_view bytes) {
        const auto feed = bytes.rfind('\n');
        if (feed != std::string_view::npos) {
            row_.clear();
            bytes.remove_prefix(feed + 1);
        }
        row_.append(bytes.substr(0, kRowLimit - std::min(kRowLimit, row_.size())));
    }
    // Whether text shows on it, so that a line of the runner's needs a line break first.
    bool open() const { return row_.size() >= kRowLimit || leaves_row_open(row_); }
    void clear() { row_.clear(); }

private:
    static constexpr std::size_t kRowLimit = 65'536;
    std::string row_;
};

void pump(const std::shared_ptr<Viewer>& viewer, const std::shared_ptr<net::WebSocketSender>& sender) {
    const OutputRing& output = viewer->entry->output();
    std::uint64_t offset = 0;
    bool replayed = false;  // the kept output has gone out once
    ShownRow row;
    while (!viewer->gone.load()) {
        if (viewer->paused.load()) {
            output.wait_beyond(std::numeric_limits<std::uint64_t>::max(),
                               [&] { return !viewer->paused.load() || viewer->gone.load(); });
            continue;
        }
        auto [bytes, next] = output.read_window(offset, kFrameLimit);
        // The run is never held back for a viewer: one that fell behind the kept output (its page
        // paused it, or read nothing for a while) is told, where it is missing, how much it missed.
        if (const std::uint64_t start = next - bytes.size(); replayed && start > offset) {
            bytes.insert(0, (row.open() ? "\r\n" : "") + skipped_line(start - offset));
            row.clear();
        }
        replayed = true;
        offset = next;
        if (!bytes.empty()) {
            row.add(bytes);
            if (!sender->send_binary(std::move(bytes)) || !sender->wait_queued_below(terminal::kSocketBacklog)) break;
            continue;
        }
        output.wait_beyond(offset, [&] { return viewer->paused.load() || viewer->gone.load(); });
        std::this_thread::sleep_for(2ms);  // lets more output gather into the next frame
    }
}

}  // namespace

net::WebSocketHandler script_attach_session(std::shared_ptr<ScriptProcess> entry) {
    auto viewer = std::make_shared<Viewer>();
    viewer->entry = std::move(entry);
    net::WebSocketHandler handler;
    handler.on_open = [viewer](std::shared_ptr<net::WebSocketSender> sender) {
        viewer->sender = sender;
        std::thread([viewer, sender] { pump(viewer, sender); }).detach();
    };
    handler.on_message = [viewer](net::WebSocketMessage message) {
        if (message.binary) {
            viewer->entry->send_input(std::move(message.data), viewer->sender.lock());
            return;
        }
        auto control = terminal::parse_control_msg(message.data);
        if (!control) {
            log()->debug("script view control parse err: {}", control.error().message);
            return;
        }
        if (auto* resize = std::get_if<terminal::Resize>(&*control)) {
            viewer->entry->resize(viewer.get(), resize->cols, resize->rows);
        } else {
            viewer->paused.store(std::holds_alternative<terminal::Pause>(*control));
            viewer->entry->output().wake();
        }
    };
    handler.on_close = [viewer](std::uint16_t, std::string) {
        viewer->gone.store(true);
        viewer->entry->forget_viewer(viewer.get());
        viewer->entry->output().wake();
    };
    return handler;
}

}  // namespace quorvane::server::scripts
