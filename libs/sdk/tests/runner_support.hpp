#pragma once
// Shared by the runner tests: captured log lines, and whether a process is
// gone for good (exited and reaped).
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "quorvane/base/log.hpp"

namespace quorvane::sdk::testing {

// Every warning and error while alive, as "WARN message" / "ERROR message".
class LogLines {
public:
    LogLines() : sink_(std::make_shared<Sink>()) {
        base::LogOptions options;
        options.filter = "warn";
        options.to_stderr = false;
        (void)base::init_logging(options);
        base::add_log_sink(sink_);
    }
    ~LogLines() { base::remove_log_sink(sink_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    std::string joined() const {
        std::string out;
        for (const auto& line : lines()) out += line + "\n";
        return out;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string line = msg.level == spdlog::level::err ? "ERROR " : "WARN ";
            line.append(msg.payload.data(), msg.payload.size());
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::move(line));
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

// True once no process has this id any more: a child that exited but was
// not reaped still answers kill(pid, 0).
inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits for `condition`; false when it did not come within `limit` (a fault,
// not a measure: the limit only keeps a broken test from hanging).
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quorvane::sdk::testing
