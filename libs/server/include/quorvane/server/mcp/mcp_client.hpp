#pragma once
// A client session with one MCP server (JSON-RPC 2.0): over a child
// program's standard input and output (one message a line), or over the
// streamable HTTP transport (each message POSTed; the answer comes as JSON
// or as an event stream). Requests the server sends us get the default
// answers: "ping" an empty result, anything else "method not found".
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server::mcp {

using Clock = std::chrono::steady_clock;

// A call fails with quorvane::Error: Timeout when the deadline passed first,
// Other with the server's or the transport's sentence.
inline Error call_timed_out() { return {Error::Kind::Timeout, "timed out"}; }
// Cancelled when the one it was made for went away first (see AskerGone).
inline Error call_abandoned() { return {Error::Kind::Cancelled, "the caller went away"}; }

// Whether the one a request is made for has gone (a page that stopped its turn
// and closed the connection of its call), looked at a few times a second while
// the request waits; empty for requests of the host's own.
using AskerGone = std::function<bool()>;
inline Error call_failed(std::string message) { return {Error::Kind::Other, std::move(message)}; }

// The error with each of `secrets` (an entry's environment values or header
// credentials) in its sentence put as "[key]", the longest first: a server
// that quotes them back in a refusal must not carry them into the status,
// a call's answer or the log. Values under 6 characters stay. A sentence
// longer than 2,000 characters is then cut there, with how much more it held.
Error without_secrets(Error error, std::vector<std::string> secrets);

// The keys a user pastes into an entry beside its headers and environment,
// read as Settings reads them to mask them on the server's card: in an
// address, its user part, every query value (also percent-decoded) and a
// path segment that reads as a key (16 or more token characters with letters
// and digits); among a program's arguments, one that reads as a key or the
// value of a "--name=value" that does.
std::vector<std::string> address_secrets(std::string_view url);
// A word that reads as a key rather than a name: 16 or more token characters
// (letters, digits, "._~%+=-") with both letters and digits.
bool looks_like_key(std::string_view word);
std::vector<std::string> argument_secrets(const std::vector<std::string>& args);

class McpClient {
public:
    virtual ~McpClient() = default;
    // Sends a request and waits for its answer until `deadline`; the answer's
    // "result", or why there is none.
    // A request whose `gone` says so before its answer came fails with
    // call_abandoned() and is cancelled at the server.
    virtual Result<nlohmann::json> request(const std::string& method, nlohmann::json params, Clock::time_point deadline,
                                           const AskerGone& gone = {}) = 0;
    virtual void notify(const std::string& method, nlohmann::json params) = 0;
    // True once the session has ended (the program exited, the line broke,
    // the endpoint forgot the session).
    virtual bool closed() const = 0;
    // Ends the session now (the server left the list or changed): requests
    // still waiting on it fail with "Transport closed".
    virtual void close() = 0;
};

// A stdio server's line may not grow past this; a longer one ends the session.
inline constexpr std::size_t kMaxStdioLine = 16 * 1024 * 1024;

struct StdioLaunch {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};
// What of a launch a refusal must not quote: its environment values and the
// keys among its arguments and the words of its command (a command line
// pasted whole into the command).
std::vector<std::string> launch_secrets(const StdioLaunch& launch);

// Starts the program (its own session, dying with us; the server-only
// variables removed before `env` is applied). The error is the system's text.
Result<std::shared_ptr<McpClient>> start_stdio_client(const StdioLaunch& launch);

// Runs `work` (a session to its end: a stdio server's grace and reaping, an
// HTTP session's goodbye) on a thread of its own, so that what lets a session
// go never waits for it; counted until it returns.
void run_in_background(std::function<void()> work);
// Waits until all such work has returned, for at most `limit` (work that a
// session someone still holds runs on).
void await_background(std::chrono::milliseconds limit);

// Nothing is sent until the first request.
std::shared_ptr<McpClient> make_http_client(std::string url, std::vector<std::pair<std::string, std::string>> headers);

// The initialize exchange and the "initialized" notification.
Result<void> initialize(McpClient& client, Clock::time_point deadline);

// Tells the server we gave up on request `id` ("notifications/cancelled"),
// so one still working on it can stop: when its deadline passed (the reason
// "timed out") or the one it was made for went away ("abandoned by the
// caller"); other failures need no word. The handshake itself is never
// cancelled. Each transport calls it with the request's failure.
void cancel_given_up(McpClient& client, const std::string& method, std::int64_t id, const Error& failure);

// The answer to a request a server sent us (default handling).
nlohmann::json default_answer(const nlohmann::json& request);

}  // namespace quorvane::server::mcp
