/*
 * Hangs a sink on the process log for the lifetime of a LogCapture and copies what arrives, so
 * that a test can ask for the lines of one logger in the order they came.
 */
#pragma once
// Captures the log lines of the process while alive (test helper).
#include "quorvane/base/log.hpp"

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::core::testing {

struct LogLine {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
};

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) { base::add_log_sink(sink_); }
    ~LogCapture() { base::remove_log_sink(sink_); }
    // A copy would share the sink, and the first of the two to be destroyed would take it off for
    // both.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines logged under `target` so far.
    std::vector<LogLine> lines(const std::string& target) const {
        std::lock_guard lock(sink_->lines_mutex);
        std::vector<LogLine> out;
        for (const auto& line : sink_->lines) {
            if (line.target == target) out.push_back(line);
        }
        return out;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lines_mutex;
        std::vector<LogLine> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mutex);
            // The message only points at text owned by the logging call, so name and payload are
            // copied into strings here.
            lines.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                             std::string(msg.payload.begin(), msg.payload.end())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace quorvane::core::testing
