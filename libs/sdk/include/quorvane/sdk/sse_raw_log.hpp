#pragma once
// A switchable diagnostic: with QUORVANE_SSE_LOG set (any value, also empty),
// every streamed answer is copied data line by data line into
// data/logs/sse_raw_<model>_<YYYYmmdd_HHMMSS>.log under the working folder,
// after a four-line header. Keys and request headers never go there. Nothing
// here fails its caller: a folder or file that cannot be made means no log.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/llm_core/reasoning_format.hpp"

namespace quorvane::sdk {

using llm_core::ReasoningFormat;

class SseRawLog {
public:
    // Creates a fresh file in `folder` (made with its parents). Two logs of
    // the same model started in the same second get distinct files: the later
    // one carries a numeric suffix ("…_030405_1.log") instead of emptying the
    // first. Nothing when the file cannot be created (for example a model name
    // holding a NUL byte or too long for a file name).
    static std::optional<SseRawLog> create(const std::filesystem::path& folder, std::string_view model,
                                           ReasoningFormat format, std::chrono::system_clock::time_point now);

    SseRawLog(SseRawLog&& other) noexcept;
    SseRawLog& operator=(SseRawLog&& other) noexcept;
    SseRawLog(const SseRawLog&) = delete;
    SseRawLog& operator=(const SseRawLog&) = delete;
    ~SseRawLog();  // close()

    // Appends "data: <payload>\n"; failures are ignored.
    void write_data(std::string_view payload);
    void close();
    const std::filesystem::path& path() const { return path_; }

private:
    SseRawLog(std::FILE* file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
};

// The log of one streamed answer when QUORVANE_SSE_LOG is set (and its value
// is UTF-8), in "data/logs" of the working folder; otherwise nothing.
std::optional<SseRawLog> sse_raw_log(std::string_view model, ReasoningFormat format);

// "sse_raw_<model with '/' as '_'>_<YYYYmmdd_HHMMSS in local time>.log"
std::string sse_raw_log_name(std::string_view model, std::chrono::system_clock::time_point now);
// "YYYY-mm-dd HH:MM:SS[.fff|.ffffff|.fffffffff] +hh:mm" in local time.
std::string sse_raw_log_time(std::chrono::system_clock::time_point now);

}  // namespace quorvane::sdk
