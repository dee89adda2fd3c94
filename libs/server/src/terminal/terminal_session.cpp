// One interactive terminal: the shell in a pseudo-terminal, its bytes both
// ways over the socket, and a wind-down that leaves no process of the
// shell's session behind.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/terminal/control_msg.hpp"
#include "quorvane/server/terminal/pty_io.hpp"
#include "quorvane/server/terminal/terminal_routes.hpp"
#include "quorvane/server/terminal/terminal_shell.hpp"
#include "terminal/socket_mailbox.hpp"

namespace quorvane::server::terminal {
namespace {

auto log() { return base::logger("quorvane_server::modules::terminal"); }

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// How long the last output may take to be read once the shell has gone.
constexpr std::chrono::seconds kReaderGrace{1};
// The close's reason when the shell itself ended (exit, Ctrl+D); the page says so.
constexpr std::string_view kShellExited = "shell exited";

// The frame that tells the page how the shell ended, ahead of the close: its exit code, or 128 +
// the signal that ended it, as a shell says it (an exec's exit frame gives the same code).
std::string shell_exit_frame(const std::optional<base::ExitStatus>& status) {
    nlohmann::json code = nullptr;
    if (status && status->code)
        code = *status->code;
    else if (status && status->signal)
        code = 128 + *status->signal;
    return nlohmann::json{{"code", code}, {"type", "exit"}}.dump();
}

// A close frame's reason holds at most 123 bytes; a longer text is cut before
// the character that would pass them.
std::string close_reason(std::string_view text) {
    constexpr std::size_t kReasonLimit = 123;
    if (text.size() <= kReasonLimit) return std::string(text);
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t next = at + std::max<std::size_t>(1, base::utf8_sequence_at(text, at, c));
        if (next > kReasonLimit) break;
        end = at = next;
    }
    return std::string(text.substr(0, end));
}

// The pumps' shared pieces; each pump thread holds the whole.
struct TerminalIo {
    ByteQueue output;
    ByteQueue input;
    PauseFlag pause;
    Wakeup cancel_reader;
    Wakeup cancel_writer;
    std::promise<void> reader_done;
};

void run_terminal_session(std::shared_ptr<SocketMailbox> box, std::shared_ptr<net::WebSocketSender> sender,
                          std::filesystem::path cwd) {
    const TerminalShell shell = choose_terminal_shell();
    const std::string folder = cwd.string();
    log()->info("Spawning terminal: shell={} cwd={}", base::escape_control_chars(shell.program),
                base::escape_control_chars(folder));
    if (!shell.note.empty()) log()->warn("{}", shell.note);
    auto pty = spawn_terminal_shell(shell, cwd);
    if (!pty) {
        const std::string why = base::escape_control_chars(pty.error().message);
        log()->error("{}", why);
        sender->close(1011, close_reason(why));
        return;
    }

    auto io = std::make_shared<TerminalIo>();
    // Said once, ahead of anything the shell prints.
    if (!shell.note.empty()) (void)io->output.push("\x1b[33m[" + shell.note + "]\x1b[0m\r\n");
    const int writer = pty->master.fd();
    std::future<void> reader_done = io->reader_done.get_future();
    std::thread reader_pump([io, reader = std::move(pty->reader)]() mutable {
        name_session_thread("term-reader");
        read_pty_output(std::move(reader), io->output, io->cancel_reader);
        io->reader_done.set_value();
    });
    std::thread writer_pump([io, writer] {
        name_session_thread("term-writer");
        write_pty_input(writer, io->input, &io->cancel_writer);
    });
    // Input the shell does not read fills the queue and blocks the loop below on it; the socket's
    // close and the shell's end must still reach the loop, and so must the page's controls.
    box->on_end([io] { io->input.close(); });
    box->on_control([io] { io->input.interrupt(); });
    // While the socket's reading is held (input the program does not read), the page's frames wait
    // in the connection, its resume among them: a pause holds nothing back until they are read.
    box->on_hold([io](bool held) { io->pause.waive(held); });
    std::thread output_pump([io, sender] {
        name_session_thread("term-output");
        forward_terminal_output(*sender, io->pause, io->output);
    });
    // The shell's end ends the session, though a job it started may still hold the terminal open (its
    // output then never ends). Only this thread touches the child until it is joined; `leaving` wakes it
    // when the session ends first.
    Wakeup leaving;
    std::atomic<bool> shell_exited = false;
    std::optional<base::ExitStatus> shell_status;  // read once the watch is joined
    std::thread shell_watch([&leaving, &child = pty->child, &shell_exited, &shell_status, box] {
        name_session_thread("term-watch");
        if (!child.wait_exited_or(leaving.fd())) return;
        shell_status = child.exited_status();
        shell_exited = true;
        box->push({SocketEvent::Kind::Outcome, {}});
    });

    const std::function<bool(const std::string&)> control = [&](const std::string& text) {
        auto message = parse_control_msg(text);
        if (!message) {
            log()->debug("terminal control parse err: {}", message.error().message);
            return true;
        }
        std::visit(Overloaded{
                       [&](const Resize& r) {
                           (void)pty->master.resize({r.rows, r.cols});
                       },
                       [&](const Pause&) { io->pause.set(true); },
                       [&](const Resume&) { io->pause.set(false); },
                   },
                   *message);
        return true;
    };
    for (bool running = true; running;) {
        SocketEvent event = box->next();
        switch (event.kind) {
            case SocketEvent::Kind::Binary:
                if (event.data.empty()) break;
                // a paused page stays paused while its paste waits; its resume is heard behind it
                if (!give_input(io->input, *box, control, std::move(event.data))) running = false;
                break;
            case SocketEvent::Kind::Text: (void)control(event.data); break;
            case SocketEvent::Kind::Closed: running = false; break;
            case SocketEvent::Kind::Outcome: running = false; break;
        }
    }
    leaving.signal();
    shell_watch.join();

    // The writer pump ends first: it writes to the master we are about to close. What the
    // shell has not read yet is dropped.
    io->input.close();
    io->cancel_writer.signal();
    writer_pump.join();
    pty->master.close();
    log()->info("Terminal WS closed \u2014 cleaning up");
    io->pause.set(false);
    base::kill_session(pty->child.pid());
    (void)pty->child.kill_group();
    (void)pty->child.wait();
    // What the shell printed last ("exit", "logout") is read before the end; a process that escaped the
    // kill may still hold the terminal open.
    (void)reader_done.wait_for(kReaderGrace);
    io->cancel_reader.signal();
    reader_pump.join();
    io->pause.release();
    output_pump.join();
    if (shell_exited) (void)sender->send_text(shell_exit_frame(shell_status));
    sender->close(1000, shell_exited ? kShellExited : std::string_view{});
}

}  // namespace

net::WebSocketHandler terminal_session(std::filesystem::path cwd) {
    auto box = std::make_shared<SocketMailbox>();
    return SocketMailbox::handler(
        box,
        [box, cwd = std::move(cwd)](std::shared_ptr<net::WebSocketSender> sender) {
            std::thread([box, sender = std::move(sender), cwd] {
                name_session_thread("term-session");
                run_terminal_session(box, sender, cwd);
            }).detach();
        },
        kMaxIncomingMessage);
}

}  // namespace quorvane::server::terminal
