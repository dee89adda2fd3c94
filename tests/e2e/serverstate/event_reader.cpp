#include "event_reader.hpp"

namespace quorvane::server::e2e {

EventReader::EventReader(std::string url) {
    thread_ = std::thread([this, url = std::move(url)] {
        net::ClientRequest request = net::ClientRequest::get(url);
        (void)client_.stream(
            request,
            [this](std::string_view chunk) {
                std::lock_guard lock(mutex_);
                bytes_.append(chunk);
                last_growth_ = Clock::now();
                changed_.notify_all();
                return !stop_;
            },
            [this](int status, const net::Headers& headers) {
                std::lock_guard lock(mutex_);
                status_ = status;
                headers_ = headers;
                changed_.notify_all();
            },
            &cancel_);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    });
}

EventReader::~EventReader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cancel_.cancel();
    thread_.join();
}

bool EventReader::wait_for(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return done(bytes_) || ended_; });
    return done(bytes_);
}

std::string EventReader::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

EventReader::Clock::time_point EventReader::last_growth() const {
    std::lock_guard lock(mutex_);
    return last_growth_;
}

int EventReader::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string EventReader::header(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return std::string(headers_.get(name).value_or(""));
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

}  // namespace quorvane::server::e2e
