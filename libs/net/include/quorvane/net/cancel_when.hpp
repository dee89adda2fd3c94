#pragma once
// A request made for someone who may leave: cancels a token once a condition
// holds, looked at on a thread of its own until the watch goes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "quorvane/net/client.hpp"
#include "quorvane/net/request.hpp"

namespace quorvane::net {

// How often a call made for a client looks whether the client is still there
// (the server only sets a flag when the client's connection goes).
inline constexpr std::chrono::milliseconds kCallerLook{100};

// Cancels `token` (or does `then`) once `ended` says so, looked at every
// `every` until the watch goes (its destructor stops the thread and joins it).
class CancelWhen {
public:
    // Once the client of `caller` has gone, looked at every kCallerLook.
    CancelWhen(std::shared_ptr<const ConnectionStatus> caller, std::function<void()> then)
        : CancelWhen([caller = std::move(caller)] { return caller->client_gone.load(); }, std::move(then),
                     kCallerLook) {}
    CancelWhen(std::function<bool()> ended, CancelToken& token, std::chrono::milliseconds every)
        : CancelWhen(
              std::move(ended), [&token] { token.cancel(); }, every) {}
    CancelWhen(std::function<bool()> ended, std::function<void()> then, std::chrono::milliseconds every)
        : thread_([ended = std::move(ended), then = std::move(then), every, this](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              while (!stop.stop_requested()) {
                  if (ended()) {
                      then();
                      return;
                  }
                  (void)woken_.wait_for(lock, stop, every, [] { return false; });
              }
          }) {}
    CancelWhen(const CancelWhen&) = delete;
    CancelWhen& operator=(const CancelWhen&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable_any woken_;
    std::jthread thread_;  // last: it stops and is joined before the rest goes
};

}  // namespace quorvane::net
