#pragma once
// Programming faults ("panics"): an exception that escapes a handler or a
// thread. Each one is logged at ERROR (target quorvane_server::panics) as
// "panic at <location> on thread <name>: <message>"; a handler's panic is
// answered by the panic catcher with the internal-error reply.
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorvane/net/router.hpp"

namespace quorvane::server {

// A fault raised on purpose; it knows where.
class Panic : public std::logic_error {
public:
    Panic(const std::string& message, std::source_location where) : std::logic_error(message), where_(where) {}
    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};

[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

// "<file>:<line> (<folder before src>)" when the path holds a "src" piece
// that is not the first and follows a non-empty piece, else "<file>:<line>".
std::string panic_location_text(std::string_view file, unsigned line);

// The message of a thrown value: what() of a std::exception, a thrown text,
// else "(a panic that carried no message)".
std::string panic_message_text(const std::exception_ptr& payload);

// The current thread's name, or "(unnamed)".
std::string current_thread_name();

// Writes the ERROR line.
void log_panic(std::string_view location, std::string_view message);
// Logs the exception being handled (call inside a catch block).
void log_current_panic();

// Makes std::terminate log the escaping exception before the previous
// handler runs. Call once, right after the log is set up.
void install_panic_hook();

// The layer: an exception from anything further in is logged and answered
// with handle_panic() (500, INTERNAL_ERROR, the fixed sentence).
net::Response panic_catcher_layer(net::Request& request, const net::Next& next);

}  // namespace quorvane::server
