#pragma once
// Shared pieces of the server's unit tests: captured log lines, and the
// requests a router stack with a known local token is sent.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "quorvane/base/log.hpp"
#include "quorvane/net/request.hpp"

namespace quorvane::server::testing {

// Every log event while alive, as "LEVEL target: message".
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        base::LogOptions options;
        options.filter = "trace";
        options.to_stderr = false;
        (void)base::init_logging(options);
        base::add_log_sink(sink_);
    }
    ~LogCapture() { base::remove_log_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    // Lines that contain `text`.
    std::vector<std::string> matching(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }
    std::size_t count(const std::string& text) const { return matching(text).size(); }
    bool any_contains(const std::string& text) const { return count(text) > 0; }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;

        static const char* level_name(spdlog::level::level_enum level) {
            switch (level) {
                case spdlog::level::trace: return "TRACE";
                case spdlog::level::debug: return "DEBUG";
                case spdlog::level::info: return "INFO";
                case spdlog::level::warn: return "WARN";
                case spdlog::level::err: return "ERROR";
                default: return "OTHER";
            }
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string line = std::string(level_name(msg.level)) + " " +
                               std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                               std::string(msg.payload.data(), msg.payload.size());
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::move(line));
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

// The local token every test of this binary runs with (the process-wide cell
// is filled once).
inline constexpr const char* kTestToken = "0123456789abcdef0123456789abcdef-test";

inline constexpr std::string_view kJsonType = "application/json";

// A request to the router as the page sends one: Host "127.0.0.1:3001" and
// the test token, a Content-Type when `content_type` is not empty, and `body`.
inline net::Request page_request(std::string method, std::string target, std::string body = {},
                                 std::string_view content_type = {}) {
    net::Request request;
    request.method = std::move(method);
    request.set_target(std::move(target));
    request.headers.add("Host", "127.0.0.1:3001");
    request.headers.add("x-quorvane-token", kTestToken);
    if (!content_type.empty()) request.headers.add("Content-Type", std::string(content_type));
    request.body = std::move(body);
    return request;
}

}  // namespace quorvane::server::testing
