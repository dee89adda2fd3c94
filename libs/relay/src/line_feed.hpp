#pragma once
// The stream door's reply read on a thread of its own and handed over line
// by line, so the run's thread can watch its cancel flag while the service is
// silent and call tools between lines. At most 256 lines wait; the reader
// then holds the transfer until the run takes more.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "quorvane/base/error.hpp"

namespace quorvane::relay {

struct FeedItem {
    enum class Kind { Head, Line, End, Refused, Failed };
    Kind kind = Kind::Line;
    int status = 0;
    std::string text;  // the line, the refused body, or the failure's text
    Error::Kind error = Error::Kind::Io;
};

class LineFeed {
public:
    // False once the run stopped reading: the reader then ends its transfer.
    bool push(FeedItem item);
    std::optional<FeedItem> pop(std::chrono::milliseconds wait);
    void stop_reading();
    bool stopped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FeedItem> items_;
    bool stopped_ = false;
};

}  // namespace quorvane::relay
