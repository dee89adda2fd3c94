/*
 * Turns panics and other escaped exceptions into log lines. panic() throws a Panic that carries
 * its source place; the catcher layer catches what a request's handling throws, logs it and
 * answers with a response, while the terminate handler reports what ends the process. Both paths
 * take the place and the message from the exception and meet in log_panic.
 */
#include "quorvane/server/common/panics.hpp"

#include <pthread.h>
#include <unistd.h>
#include <cstring>
#include <cstdio>

#include <vector>

#include "quorvane/base/log.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::panics"); }

constexpr std::string_view kNoMessage = "(a panic that carried no message)";

// An exception_ptr can't be inspected directly, so it is rethrown to find its type. Only a Panic
// knows its place.
std::string location_of(const std::exception_ptr& payload) {
    try {
        std::rethrow_exception(payload);
    } catch (const Panic& p) {
        return panic_location_text(p.where().file_name(), p.where().line());
    } catch (...) {}
    return "(unknown location)";
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void terminate_with_report() {
    // Terminate can also be called with no exception in flight, which leaves nothing to read a
    // place or message from.
    if (auto payload = std::current_exception()) {
        log_panic(location_of(payload), panic_message_text(payload));
    } else {
        log_panic("(unknown location)", kNoMessage);
    }
    // The logs must be flushed before the process ends, since abort runs no destructors or exit
    // handlers.
    base::flush_logs();
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

std::string panic_location_text(std::string_view file, unsigned line) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    for (;;) {
        auto cut = file.find_first_of("/\\", pos);
        pieces.push_back(file.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
        if (cut == std::string_view::npos) break;
        pos = cut + 1;
    }
    std::string text = std::string(pieces.back()) + ":" + std::to_string(line);
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (pieces[i] != "src") continue;
        if (i > 0 && !pieces[i - 1].empty()) text += " (" + std::string(pieces[i - 1]) + ")";
        break;
    }
    return text;
}

std::string panic_message_text(const std::exception_ptr& payload) {
    if (!payload) return std::string(kNoMessage);
    try {
        std::rethrow_exception(payload);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        // A thrown string or literal does not derive from std::exception, so each needs its own
        // catch.
        return s;
    } catch (const char* s) {
        return s ? std::string(s) : std::string(kNoMessage);
    } catch (...) {}
    return std::string(kNoMessage);
}

std::string current_thread_name() {
    // On Linux the main thread's id equals the process id.
    if (::gettid() == ::getpid()) return "main";
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "(unnamed)";
    // A thread nobody named carries the program's name on Linux.
    static const std::string program_name = [] {
        char own[64] = {};
        std::FILE* comm = std::fopen("/proc/self/comm", "r");
        if (comm) {
            // The newline that ends the file's line is cut, or the comparison below would never
            // match.
            if (std::fgets(own, sizeof own, comm)) own[std::strcspn(own, "\n")] = '\0';
            std::fclose(comm);
        }
        return std::string(own);
    }();
    if (name == program_name) return "(unnamed)";
    return name;
}

void log_panic(std::string_view location, std::string_view message) {
    log()->error("panic at {} on thread {}: {}", location, current_thread_name(), message);
}

// Call it from inside a catch block, as it reads the exception being handled.
void log_current_panic() {
    auto payload = std::current_exception();
    log_panic(location_of(payload), panic_message_text(payload));
}

void install_panic_hook() {
    static bool installed = false;
    // A second install would record terminate_with_report as its own previous handler, and it
    // would then call itself without end.
    if (installed) return;
    installed = true;
    g_previous_terminate = std::set_terminate(terminate_with_report);
}

net::Response panic_catcher_layer(net::Request& request, const net::Next& next) {
    try {
        return next(request);
    } catch (...) {
        log_current_panic();
        return handle_panic();
    }
}

}  // namespace quorvane::server
