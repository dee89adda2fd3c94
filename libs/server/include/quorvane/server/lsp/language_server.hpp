#pragma once
// The language-server bridge: one child process per WebSocket, relaying
// frames both ways without looking into them. A text or binary frame from
// the page is written to the server's standard input as one framed message;
// each message the server writes is sent to the page as one text frame.
//
// Per socket: a session thread (owns the child and its input, writes to the
// page), the output pump (server messages into a channel of 64 bodies, the
// only buffer between server and page) and the error pump (the first 200
// lines of standard error to the debug log). When the page goes, the server
// gets the LSP shutdown request and exit notification; a server that has not
// ended 3 seconds later is killed with its whole process group, and so is
// anything of the group that outlives a server that did end. No child
// outlives its socket by more than that.
//
// A socket the bridge ends because its own side failed is closed with 1011
// and "the language server could not start", "… started without its pipes"
// or "… stopped".
#include <cstdint>
#include <memory>
#include <string_view>

#include "quorvane/net/websocket.hpp"
#include "quorvane/server/lsp/lookup.hpp"

namespace quorvane::server {

// The close code of every close with a reason.
inline constexpr std::uint16_t kLspCloseCode = 1011;
// The display name in log lines.
inline constexpr std::string_view kLspServerName = "TypeScript";

// The two messages written to the server when the session ends.
inline constexpr std::string_view kLspShutdownRequest =
    R"({"jsonrpc":"2.0","id":"quorvane-shutdown","method":"shutdown","params":null})";
inline constexpr std::string_view kLspExitNotification = R"({"jsonrpc":"2.0","method":"exit","params":null})";

// The WebSocket handler of one bridged socket. Once the upgrade completes,
// run_language_server starts the process `spec` describes; when the upgrade
// fails nothing is started.
net::WebSocketHandler run_language_server(LaunchSpec spec);

// Sends a Close frame with code 1011 and `reason`; a failure is ignored.
void close_with_reason(net::WebSocketSender& socket, std::string_view reason);

}  // namespace quorvane::server
