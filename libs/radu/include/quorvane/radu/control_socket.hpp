#pragma once
// The daemon's control channel: a Unix domain socket (mode 0600, in a folder
// closed to other users) that serves one request line and one answer line
// per connection, to processes of the same user only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "quorvane/base/child_process.hpp"
#include "quorvane/radu/error.hpp"
#include "quorvane/radu/protocol.hpp"

namespace quorvane::radu {

// Longest request or answer line, and how long either side waits on a quiet peer.
inline constexpr std::size_t kMaxControlLine = 64 * 1024;
inline constexpr std::chrono::seconds kControlIdleTimeout{10};

// The claimed socket: held for the daemon's life.
class ControlListener {
public:
    const std::string& name() const { return name_; }
    int fd() const { return socket_.get(); }

private:
    friend Result<ControlListener> claim_socket(const std::string& name);
    std::string name_;
    base::Fd lock_;
    base::Fd socket_;
};

// Claims the socket `name`: refuses when another daemon holds it (error
// "another quorvane-trig daemon is already running on <name>" wrapping the
// cause), replaces a socket file left by a daemon that died, and listens.
Result<ControlListener> claim_socket(const std::string& name);

// Serves connections until the process ends; one thread per connection.
// `answer` gets the received line (untrimmed, without its line feed) and
// returns the answer line (without line feed). A client that sends nothing
// gets nothing; failures are logged as "accept error: {}" / "socket error: {}".
void serve_control(const ControlListener& listener, std::function<std::string(const std::string&)> answer);

// The client's exchange with the daemon at radu_socket_name().
Result<Response> radu_client_send(const Request& request);

// Whether a daemon accepts connections at radu_socket_name(); the probe
// connection is closed at once without sending anything.
bool daemon_reachable();

// Holds an exclusive lock on "<path>.lock" for the life of the process, so
// that two daemons never serve the same jobs file.
Result<base::Fd> lock_jobs_file(const std::filesystem::path& jobs_path);

}  // namespace quorvane::radu
