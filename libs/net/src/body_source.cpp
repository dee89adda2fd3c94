/*
 * Passes a request body from the connection's thread to a handler blocked on it, whole through
 * wait() and take() or piece by piece through next(). The first ask takes a waiting place and
 * starts the reading; the connection then pushes pieces and ends with complete(), too_large() or
 * fail(). Everything shared sits under mu_, and state_ leaves Waiting once, so the first outcome
 * stands. Callbacks are copied or moved out and run without the lock, since they may call back
 * into this object.
 */
#include "body_source.hpp"

#include "quorvane/net/router.hpp"

#include <atomic>
#include <optional>

namespace quorvane::net::detail {

namespace {

// Handlers blocked on a body that has not arrived yet, across the process.
// Each holds a thread of the blocking pool, so past this many a new slow
// body is refused before it is read: the studio's other routes keep threads.
constexpr int kMaxBodyWaiters = 128;
std::atomic<int> body_waiters{0};

const char* const kTooManyWaiting = "too many request bodies are arriving slowly at once";

}  // namespace

// fetch_add returns the count before this one: with 127 held the place is given, with 128 it is
// not, and the count is put back at once.
WaitingPlace::WaitingPlace() : held_(body_waiters.fetch_add(1) < kMaxBodyWaiters) {
    if (!held_) body_waiters.fetch_sub(1);
}

WaitingPlace::~WaitingPlace() {
    if (held_) body_waiters.fetch_sub(1);
}

// Call with mu_ held. Dropping start_reading_ means the connection is never asked for this body.
void BodySource::refuse_unread_locked() {
    state_ = State::Failed;
    fail_status_ = 503;
    fail_reason_ = kTooManyWaiting;
    start_reading_ = nullptr;
}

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

// The waiting place is a local, so it is freed as soon as this call returns, whatever the outcome.
// A second call asks for nothing and only waits for, or reads, the settled state.
const std::string* BodySource::wait(Response& refusal) {
    std::function<void()> start;
    std::optional<WaitingPlace> place;
    {
        std::unique_lock lock(mu_);
        if (!asked_) {
            asked_ = true;
            // Decided before the connection starts reading: once it reads,
            // the body must be waited for to its end.
            if (state_ == State::Waiting && !place.emplace().held()) refuse_unread_locked();
            if (state_ == State::Waiting) start = std::move(start_reading_);
        }
    }
    if (start) start();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return state_ != State::Waiting; });
    switch (state_) {
        // Points into this object: valid while the source lives and until take() moves the text
        // out.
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

namespace {
// How far the connection may read ahead of a streaming reader.
constexpr std::size_t kHighWater = 1 << 20;
}  // namespace

bool BodySource::next(std::string& out, Response& refusal, bool& refused) {
    refused = false;
    std::function<void()> start;
    std::function<void()> wake;
    {
        std::unique_lock lock(mu_);
        if (!asked_) {
            asked_ = true;
            streaming_ = true;
            // A place for as long as the piece-by-piece reader reads.
            if (state_ == State::Waiting && !place_.emplace().held()) refuse_unread_locked();
            if (state_ == State::Waiting) start = std::move(start_reading_);
        }
    }
    if (start) start();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return !pieces_.empty() || state_ != State::Waiting; });
    // Queued pieces go first, even when the state has already turned to Complete or Failed, so the
    // reader gets all that arrived before it learns of the end.
    if (!pieces_.empty()) {
        // The waker runs only when this piece takes the queue across the mark: from 1100000 queued
        // bytes, a piece of 100000 leaves 1000000, below 1048576, and wakes; the next piece does
        // not.
        const bool was_backed_up = queued_ >= kHighWater;
        out = std::move(pieces_.front());
        pieces_.pop_front();
        queued_ -= out.size();
        if (was_backed_up && queued_ < kHighWater) wake = waker_;
        lock.unlock();
        if (wake) wake();
        return true;
    }
    switch (state_) {
        case State::Complete:
            // A connection that does not stream hands the body over whole.
            if (!body_.empty()) {
                out = std::move(body_);
                // A moved-from string has no promised content; clearing it makes the next call
                // report the end.
                body_.clear();
                return true;
            }
            return false;
        case State::TooLarge: refusal = body_too_large(); break;
        default: refusal = Response::text(fail_status_, "Failed to buffer the request body: " + fail_reason_); break;
    }
    refused = true;
    return false;
}

// The waker gets a connection that paused on a full queue going again, so that it can see
// abandoned(). This returns only after the connection has settled the state, so it must still end
// with complete(), too_large() or fail().
void BodySource::abandon() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mu_);
        abandoned_ = true;
        pieces_.clear();
        queued_ = 0;
        wake = waker_;
    }
    if (wake) wake();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return state_ != State::Waiting; });
}

bool BodySource::streaming() const {
    std::lock_guard lock(mu_);
    return streaming_;
}

void BodySource::push(std::string piece) {
    if (piece.empty()) return;
    {
        std::lock_guard lock(mu_);
        // Pieces that come after the outcome or after abandon() are dropped, which keeps queued_
        // at 0 for an abandoned body.
        if (state_ != State::Waiting || abandoned_) return;
        queued_ += piece.size();
        pieces_.push_back(std::move(piece));
    }
    done_.notify_all();
}

bool BodySource::backed_up() const {
    std::lock_guard lock(mu_);
    return queued_ >= kHighWater && !abandoned_;
}

void BodySource::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
}

bool BodySource::abandoned() const {
    std::lock_guard lock(mu_);
    return abandoned_;
}

void BodySource::complete(std::string body) {
    {
        std::lock_guard lock(mu_);
        // A late result is ignored: a detach() after a full delivery changes nothing, and a
        // complete() after a failure does not revive the body.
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
        // next() may still drain pieces after a failure; with the waker gone it has nobody to
        // wake.
        waker_ = nullptr;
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

// Does nothing to a body that is already settled; one still waiting turns to Failed, which also
// wakes a blocked reader.
void BodySource::detach() { fail(400, "the request was already answered"); }

}  // namespace quorvane::net::detail
