#pragma once
// A set of log lines already written, for guards that log each distinct line
// once per process. It holds at most `cap` lines; the first line refused for
// lack of room writes one notice, and nothing more is logged through it.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvane::server::detail {

class LogOnceSet {
public:
    enum class Verdict { Write, Skip, WriteCapNotice };

    explicit LogOnceSet(std::size_t cap) : cap_(cap) {}

    Verdict admit(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (seen_.contains(line)) return Verdict::Skip;
        if (seen_.size() >= cap_) {
            if (cap_notice_written_) return Verdict::Skip;
            cap_notice_written_ = true;
            return Verdict::WriteCapNotice;
        }
        seen_.insert(line);
        return Verdict::Write;
    }

    std::size_t cap() const { return cap_; }

private:
    std::mutex mutex_;
    std::unordered_set<std::string> seen_;
    std::size_t cap_;
    bool cap_notice_written_ = false;
};

// How many distinct lines each guard keeps.
inline constexpr std::size_t kGuardLogOnceCap = 1024;

}  // namespace quorvane::server::detail
