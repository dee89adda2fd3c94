// One command over the exec socket: the first frame asks for it, output and
// input flow while it runs, and one exit frame and a close end the talk.
#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/terminal/exec.hpp"
#include "quorvane/server/terminal/pty_io.hpp"
#include "quorvane/server/terminal/terminal_routes.hpp"
#include "terminal/socket_mailbox.hpp"

namespace quorvane::server::terminal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

auto log() { return base::logger("quorvane_server::modules::terminal::exec"); }

constexpr auto kReaderGrace = 250ms;

void send_exec_error(net::WebSocketSender& sender, std::string_view message) {
    sender.send_text(error_frame(message));
    sender.close(1000);
}

std::string quoted_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += nlohmann::json(args[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out + "]";
}

// The first frame decides: an exec request, or the error sentence.
Result<ExecRequest> first_frame(SocketMailbox& box) {
    for (;;) {
        SocketEvent event = box.next();
        switch (event.kind) {
            case SocketEvent::Kind::Closed:
            case SocketEvent::Kind::Outcome: return fail(Error::Kind::InvalidInput, "ws closed before init frame");
            case SocketEvent::Kind::Binary:
                return fail(Error::Kind::InvalidInput, "first frame must be exec text, got binary");
            case SocketEvent::Kind::Text: {
                auto message = parse_exec_control_msg(event.data);
                if (!message)
                    return std::unexpected(message.error().wrapped("init parse error: " + message.error().message));
                if (std::holds_alternative<Resize>(*message))
                    return fail(Error::Kind::InvalidInput, "first frame must be exec, got resize");
                if (std::holds_alternative<Kill>(*message))
                    return fail(Error::Kind::InvalidInput, "first frame must be exec, got kill");
                return std::get<ExecRequest>(std::move(*message));
            }
        }
    }
}

// Awaits the child's end, the kill flag (with `kill_woken` signalled) or the
// end of the time; a kill ends the whole session of the command.
ExecOutcome wait_exec_child(base::ChildProcess& child, const std::atomic<bool>& kill_flag, const Wakeup& kill_woken,
                            Clock::time_point start, std::chrono::milliseconds timeout) {
    ExecOutcome outcome;
    const auto finish_kill = [&] {
        base::kill_session(child.pid());
        (void)child.kill_group();
        (void)child.wait();
    };
    for (;;) {
        if (kill_flag.load()) {
            finish_kill();
            outcome.killed = true;
            break;
        }
        if (auto status = child.try_wait()) {
            // A command a signal ended (a crash, the OOM killer) is told apart as a shell tells it, and as
            // script runs do: 128 + the signal; not an exit code nobody knows.
            if (status->code)
                outcome.code = static_cast<std::int32_t>(*status->code);
            else if (status->signal)
                outcome.code = static_cast<std::int32_t>(128 + *status->signal);
            break;
        }
        if (Clock::now() - start >= timeout) {
            finish_kill();
            outcome.timed_out = true;
            break;
        }
        (void)child.wait_exited_or(kill_woken.fd(), start + timeout);
    }
    outcome.duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return outcome;
}

struct ExecIo {
    ByteQueue output;
    ByteQueue input;
    Wakeup cancel_reader;
    Wakeup cancel_writer;
    std::atomic<bool> kill{false};
    Wakeup kill_woken;
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool reader_done = false;
    std::optional<ExecOutcome> outcome;
};

// Sends output until the queue ends; what is still queued after the stop (the
// queue closed by the session) goes out as one last frame.
void forward_exec_output(net::WebSocketSender& sender, ByteQueue& output) {
    while (auto first = output.pop()) {
        if (!sender.send_binary(coalesce_output(std::move(*first), output))) break;
        if (!sender.wait_queued_below(kSocketBacklog)) break;
    }
    output.close();
}

void run_exec_session(std::shared_ptr<SocketMailbox> box, std::shared_ptr<net::WebSocketSender> sender, ExecRoot root) {
    auto request = first_frame(*box);
    if (!request) return send_exec_error(*sender, request.error().message);
    if (!root) return send_exec_error(*sender, root.error());
    auto prepared = prepare_exec(*request, *root);
    if (!prepared) return send_exec_error(*sender, prepared.error().message);
    log()->info("Terminal exec: {} {} (cwd={}, timeout={}ms)", base::escape_control_chars(prepared->program),
                base::escape_control_chars(quoted_list(prepared->args)),
                base::escape_control_chars(prepared->cwd.string()), prepared->timeout.count());
    auto pty = spawn_exec_pty(*prepared);
    if (!pty) return send_exec_error(*sender, pty.error().message);

    auto io = std::make_shared<ExecIo>();
    const int writer = pty->master.fd();
    std::thread reader_pump([io, reader = std::move(pty->reader)]() mutable {
        name_session_thread("exec-reader");
        read_pty_output(std::move(reader), io->output, io->cancel_reader);
        std::lock_guard lock(io->done_mutex);
        io->reader_done = true;
        io->done_cv.notify_all();
    });
    std::thread writer_pump([io, writer] {
        name_session_thread("exec-writer");
        write_pty_input(writer, io->input, &io->cancel_writer);
    });
    // Input the command does not read fills the queue and blocks the loop below on it; the
    // socket's close and the command's end must still reach the loop.
    box->on_end([io] { io->input.close(); });
    box->on_control([io] { io->input.interrupt(); });
    std::thread output_pump([io, sender] {
        name_session_thread("exec-output");
        forward_exec_output(*sender, io->output);
    });
    const auto start = Clock::now();
    auto child = std::make_shared<base::ChildProcess>(std::move(pty->child));
    std::thread waiter([io, box, child, start, timeout = prepared->timeout] {
        name_session_thread("exec-waiter");
        ExecOutcome outcome = wait_exec_child(*child, io->kill, io->kill_woken, start, timeout);
        {
            std::lock_guard lock(io->done_mutex);
            io->outcome = outcome;
        }
        box->push({SocketEvent::Kind::Outcome, {}});
    });

    const auto kill_and_leave = [&] {
        io->kill.store(true);
        io->kill_woken.signal();
    };
    // False once the run is to end (the client's kill).
    const std::function<bool(const std::string&)> control = [&](const std::string& text) {
        auto message = parse_exec_control_msg(text);
        if (!message) {
            log()->debug("exec control parse err: {}", message.error().message);
        } else if (std::holds_alternative<ExecRequest>(*message)) {
            log()->debug("ignoring late exec frame");
        } else if (auto* resize = std::get_if<Resize>(&*message)) {
            (void)pty->master.resize({resize->rows, resize->cols});
        } else {
            log()->info("Terminal exec: kill requested by client");
            kill_and_leave();
            return false;
        }
        return true;
    };
    for (bool running = true; running;) {
        SocketEvent event = box->next();
        switch (event.kind) {
            case SocketEvent::Kind::Outcome: running = false; break;
            case SocketEvent::Kind::Closed:
                log()->info("Terminal exec: client closed WS, killing child");
                kill_and_leave();
                running = false;
                break;
            case SocketEvent::Kind::Binary:
                if (event.data.empty()) break;
                // a kill sent behind input the command does not read is heard at once
                if (!give_input(io->input, *box, control, std::move(event.data))) {
                    kill_and_leave();
                    running = false;
                }
                break;
            case SocketEvent::Kind::Text: running = control(event.data); break;
        }
    }
    waiter.join();

    io->input.close();
    io->cancel_writer.signal();
    writer_pump.join();
    pty->master.close();
    {
        std::unique_lock lock(io->done_mutex);
        io->done_cv.wait_for(lock, kReaderGrace, [&] { return io->reader_done; });
    }
    // A descendant that escaped the kill may still hold the terminal open.
    io->cancel_reader.signal();
    reader_pump.join();
    output_pump.join();

    ExecOutcome outcome;
    {
        std::lock_guard lock(io->done_mutex);
        if (io->outcome) outcome = *io->outcome;
    }
    sender->send_text(exit_frame(outcome));
    sender->close(1000);
}

}  // namespace

net::WebSocketHandler exec_session(ExecRoot root) {
    auto box = std::make_shared<SocketMailbox>();
    return SocketMailbox::handler(
        box,
        [box, root = std::move(root)](std::shared_ptr<net::WebSocketSender> sender) {
            std::thread([box, sender = std::move(sender), root] {
                name_session_thread("exec-session");
                run_exec_session(box, sender, root);
            }).detach();
        },
        kMaxIncomingMessage);
}

}  // namespace quorvane::server::terminal
