#pragma once
// The keeper of the sessions our children lead, for the end that no code of
// ours sees: SIGKILL, a crash. A session leader's parent-death signal ends
// the leader alone; the jobs of a terminal's shell sit in process groups of
// their own in the same session and would run on. The keeper is a small
// process forked (without exec) the first time a child leads a session. It
// holds the reading end of a pipe whose writing end only this process holds,
// and is told each such session as it starts and as its leader is reaped.
// When the pipe ends, this process has gone, however it went: the keeper
// sends SIGKILL to every process of every session it was told of, as the
// session's own orderly end (kill_session) would, and exits. A process the
// user moved to a session of its own (setsid) is not touched.
#include <sys/types.h>

#include <set>

namespace quorvane::base::detail {

class SessionKeeper {
public:
    // Both are called with the live-groups lock held, which orders them.
    void watch(pid_t sid);
    void forget(pid_t sid);

private:
    bool send(pid_t sid, bool add);
    // A keeper that has gone (killed by someone) is reaped and a new one is
    // told every session again; without a fork, nothing is watched until the
    // next watch tries again.
    void restart();

    std::set<pid_t> sessions_;
    pid_t keeper_ = -1;
    int pipe_ = -1;
};

}  // namespace quorvane::base::detail
