#include "quorvane/sdk/sse_raw_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "quorvane/base/text.hpp"

namespace quorvane::sdk {

namespace {

std::tm local_tm(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string format_tm(const std::tm& tm, const char* format) {
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Creates `path` only if it does not exist yet.
std::FILE* create_new(const std::filesystem::path& path, int& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        error = errno;
        ::close(fd);
    }
    return file;
}

}  // namespace

std::string sse_raw_log_name(std::string_view model, std::chrono::system_clock::time_point now) {
    std::string safe(model);
    for (char& c : safe)
        if (c == '/') c = '_';
    return "sse_raw_" + safe + "_" + format_tm(local_tm(now), "%Y%m%d_%H%M%S") + ".log";
}

std::string sse_raw_log_time(std::chrono::system_clock::time_point now) {
    std::tm tm = local_tm(now);
    std::string out = format_tm(tm, "%Y-%m-%d %H:%M:%S");
    auto since_epoch = now.time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch))
                     .count();
    if (nanos != 0) {
        char frac[32];
        if (nanos % 1'000'000 == 0)
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        else if (nanos % 1'000 == 0)
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
        else
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        out += frac;
    }
    long offset = tm.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char zone[48];
    std::snprintf(zone, sizeof zone, " %c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
    return out + zone;
}

std::optional<SseRawLog> SseRawLog::create(const std::filesystem::path& folder, std::string_view model,
                                           ReasoningFormat format, std::chrono::system_clock::time_point now) {
    // A NUL would cut the file name short and write somewhere else.
    if (model.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    std::string name = sse_raw_log_name(model, now);
    std::string stem = name.substr(0, name.size() - 4);  // without ".log"
    std::filesystem::path path = folder / name;
    std::FILE* file = nullptr;
    for (int n = 1; n <= 1000; ++n) {
        int error = 0;
        file = create_new(path, error);
        if (file || error != EEXIST) break;
        path = folder / (stem + "_" + std::to_string(n) + ".log");
    }
    if (!file) return std::nullopt;
    std::setvbuf(file, nullptr, _IOLBF, 0);

    std::string header = "# Model: " + std::string(model) +
                         "\n# Reasoning format: " + std::string(llm_core::reasoning_format_label(format)) +
                         "\n# Time: " + sse_raw_log_time(now) + "\n---\n";
    (void)std::fwrite(header.data(), 1, header.size(), file);
    return SseRawLog(file, std::move(path));
}

SseRawLog::SseRawLog(SseRawLog&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

SseRawLog& SseRawLog::operator=(SseRawLog&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

SseRawLog::~SseRawLog() { close(); }

void SseRawLog::write_data(std::string_view payload) {
    if (!file_) return;
    (void)std::fwrite("data: ", 1, 6, file_);
    (void)std::fwrite(payload.data(), 1, payload.size(), file_);
    (void)std::fputc('\n', file_);
}

void SseRawLog::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

std::optional<SseRawLog> sse_raw_log(std::string_view model, ReasoningFormat format) {
    const char* value = std::getenv("QUORVANE_SSE_LOG");
    if (!value || !base::is_valid_utf8(value)) return std::nullopt;
    return SseRawLog::create(std::filesystem::path("data") / "logs", model, format, std::chrono::system_clock::now());
}

}  // namespace quorvane::sdk
