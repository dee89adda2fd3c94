#include "body_source.hpp"

#include "quorvane/net/router.hpp"

namespace quorvane::net::detail {

std::shared_ptr<BodySource> BodySource::too_large_from_the_start() {
    std::shared_ptr<BodySource> source(new BodySource());
    source->state_ = State::TooLarge;
    return source;
}

std::shared_ptr<BodySource> BodySource::failed_from_the_start(int status, std::string reason) {
    std::shared_ptr<BodySource> source(new BodySource());
    source->state_ = State::Failed;
    source->fail_status_ = status;
    source->fail_reason_ = std::move(reason);
    return source;
}

const std::string* BodySource::wait(Response& refusal) {
    std::function<void()> start;
    {
        std::unique_lock lock(mu_);
        if (!asked_) {
            asked_ = true;
            if (state_ == State::Waiting) start = std::move(start_reading_);
        }
    }
    if (start) start();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return state_ != State::Waiting; });
    switch (state_) {
        case State::Complete: return &body_;
        case State::TooLarge: refusal = body_too_large(); break;
        default: refusal = Response::text(fail_status_, "Failed to buffer the request body: " + fail_reason_); break;
    }
    return nullptr;
}

std::string BodySource::take() {
    std::lock_guard lock(mu_);
    return std::move(body_);
}

void BodySource::complete(std::string body) {
    {
        std::lock_guard lock(mu_);
        if (state_ != State::Waiting) return;
        body_ = std::move(body);
        state_ = State::Complete;
        start_reading_ = nullptr;
    }
    done_.notify_all();
}

void BodySource::too_large() {
    {
        std::lock_guard lock(mu_);
        if (state_ != State::Waiting) return;
        state_ = State::TooLarge;
        start_reading_ = nullptr;
    }
    done_.notify_all();
}

void BodySource::fail(int status, std::string reason) {
    {
        std::lock_guard lock(mu_);
        if (state_ != State::Waiting) return;
        state_ = State::Failed;
        fail_status_ = status;
        fail_reason_ = std::move(reason);
        start_reading_ = nullptr;
    }
    done_.notify_all();
}

bool BodySource::asked() const {
    std::lock_guard lock(mu_);
    return asked_;
}

bool BodySource::delivered() const {
    std::lock_guard lock(mu_);
    return state_ == State::Complete;
}

void BodySource::detach() { fail(400, "the request was already answered"); }

}  // namespace quorvane::net::detail
