#pragma once
// Private to libs/net: a request body that is still on the wire when the
// request's layers and handler start. The first reader asks the connection
// for it and waits; the connection delivers the whole text or a refusal.
// Nothing is read for a handler that never asks, so a body limit binds only
// on the handlers that read the body whole.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>
#include <functional>
#include <mutex>
#include <string>

#include "quorvane/net/response.hpp"

namespace quorvane::net::detail {

// A place among the handlers that wait on a body not yet arrived, across
// the process; past a bound none is given (held() false).
class WaitingPlace {
public:
    WaitingPlace();
    ~WaitingPlace();
    WaitingPlace(const WaitingPlace&) = delete;
    WaitingPlace& operator=(const WaitingPlace&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

class BodySource {
public:
    // `start_reading` runs once, on the first ask, on the asking thread; it
    // must hand the work to the connection (never read in place).
    explicit BodySource(std::function<void()> start_reading) : start_reading_(std::move(start_reading)) {}
    // A body already known to be over the limit (its declared length).
    static std::shared_ptr<BodySource> too_large_from_the_start();
    // A body already known to be unreadable (malformed framing).
    static std::shared_ptr<BodySource> failed_from_the_start(int status, std::string reason);

    // The reader's side: blocks until the body is complete or refused.
    // Returns the text, or the refusal (413 over the limit, 400/431 when the
    // client did not deliver it).
    const std::string* wait(Response& refusal);
    // The text, once, moved out (after wait() succeeded).
    std::string take();

    // The streaming reader's side: blocks for the next piece of the body.
    // True with a piece in `out`; false at the end (`refusal` empty) or when
    // the body failed (`refusal` set). A connection that cannot stream
    // delivers the whole body as one piece.
    bool next(std::string& out, Response& refusal, bool& refused);
    // The streaming reader stops early: the connection stops reading and the
    // call returns once the connection no longer touches the body.
    void abandon();

    // The connection's side of streaming.
    bool streaming() const;
    void push(std::string piece);
    // True while the reader lags far enough behind that the connection
    // should stop reading; `waker` runs when the reader catches up.
    bool backed_up() const;
    void set_waker(std::function<void()> waker);
    bool abandoned() const;

    // The connection's side.
    void complete(std::string body);
    void too_large();
    void fail(int status, std::string reason);
    // True once a reader asked.
    bool asked() const;
    // True when the whole body was delivered.
    bool delivered() const;
    // The request is over: a later ask is refused at once, and the
    // connection is never asked to read for it.
    void detach();

private:
    BodySource() = default;
    enum class State { Waiting, Complete, TooLarge, Failed };

    // Refuses the body before the connection reads any of it: too many
    // handlers wait on bodies already.
    void refuse_unread_locked();

    mutable std::mutex mu_;
    std::condition_variable done_;
    std::function<void()> start_reading_;
    bool asked_ = false;
    State state_ = State::Waiting;
    std::string body_;
    int fail_status_ = 400;
    std::string fail_reason_;
    bool streaming_ = false;
    bool abandoned_ = false;
    std::deque<std::string> pieces_;
    std::size_t queued_ = 0;
    std::optional<WaitingPlace> place_;  // a streaming reader's, while it reads
    std::function<void()> waker_;
};

}  // namespace quorvane::net::detail
