#pragma once
// One studio per user (per home folder). The daemons a window starts end with
// that window, and a later window would only adopt them: so a second start
// brings the running window forward and ends instead of opening a window of
// its own.
//
// The running studio holds an exclusive lock on ~/.quorvane/desktop/instance.lock
// (released by the system however the process ends) and listens on the Unix
// socket ~/.quorvane/desktop/instance.sock (folder 0700, socket 0600; a caller
// of another user is not answered). A later start sends "show" and waits for
// "ok". A studio whose window has closed answers nothing, so a start made
// while it winds down waits for the lock and then opens its own window.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace quorvane::desktop {

class InstanceClaim {
public:
    enum class Outcome {
        Claimed,     // this start is the user's studio
        HandedOver,  // the running studio brings its window forward; end now
        Unclaimed,   // no claim could be made (said on stderr); run as before
        NoAnswer,    // a studio holds the claim but does not answer; end with 1
    };

    // Brings the window forward, then calls `done` (from any thread); a
    // window that has closed never calls it.
    using Show = std::function<void(std::function<void()> done)>;

    // Claims the studio of the home folder. `show` is called (on a thread of
    // the claim's own) whenever a later start asks for the window; the start
    // is answered once `done` is called. Waits up to `budget` for a running
    // studio's answer, or for a studio that is closing to end.
    static std::unique_ptr<InstanceClaim> claim(Show show, std::chrono::milliseconds budget = std::chrono::seconds(60));

    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    ~InstanceClaim();

    Outcome outcome() const { return outcome_; }

    // The window has closed: later starts are no longer answered, so they
    // wait for this process to end (its children with it) and then start
    // afresh. The lock is held until the process ends.
    void closing();

private:
    InstanceClaim() = default;
    struct Listener;

    Outcome outcome_ = Outcome::Unclaimed;
    int lock_fd_ = -1;
    std::shared_ptr<Listener> listener_;
};

}  // namespace quorvane::desktop
