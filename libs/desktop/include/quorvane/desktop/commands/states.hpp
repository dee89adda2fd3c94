#pragma once
// The ten managed states the native commands take (ManagedStates). Each type
// here is the one its commands look up; the ones marked "stand-in" hold
// nothing yet and are filled in by the work that builds their commands
// (replace the struct in place, keep its name and namespace, so the command
// table and the registration below keep working).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "quorvane/base/child_process.hpp"
#include "quorvane/desktop/commands/managed_states.hpp"
#include "quorvane/desktop/composer/composer_state.hpp"
#include "quorvane/desktop/machine/machine_state.hpp"
#include "quorvane/desktop/recorder/web_files.hpp"
#include "quorvane/desktop/pixels/pixel_sessions.hpp"
#include "quorvane/desktop/updater/updater.hpp"

namespace quorvane::desktop {

// The per-boot token handed to the server child the desktop started
// (64 lowercase hex digits); empty when it started none. Set once at start,
// read by `local_token`. Never logged.
class LocalToken {
public:
    LocalToken() = default;
    explicit LocalToken(std::optional<std::string> token) : token_(std::move(token)) {}
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return token_;
    }
    void set(std::string token) {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
};

// A child program the desktop started itself (never an adopted one): filled
// once at start, emptied by stop_sidecars. A child that ends on its own is
// reaped by reap_if_ended and stays in the slot reaped, so the stop knows its
// pid may belong to someone else by then.
class SidecarSlot {
public:
    // The child's pid and a duplicate of its pidfd (readable once it has
    // exited) for a watcher that outlives the child's own descriptor; none
    // when the slot is empty, the child reaped or the system has no pidfds.
    std::optional<std::pair<pid_t, base::Fd>> exit_watch() const;
    // Reaps the child when it has exited: its status, the one time it is reaped
    // here; none while it runs, when the slot is empty or reaped before.
    std::optional<base::ExitStatus> reap_if_ended();

    void put(base::ChildProcess child) {
        std::lock_guard lock(mutex_);
        child_.emplace(std::move(child));
    }
    std::optional<base::ChildProcess> take() {
        std::lock_guard lock(mutex_);
        std::optional<base::ChildProcess> out = std::move(child_);
        child_.reset();
        return out;
    }
    bool holds() const {
        std::lock_guard lock(mutex_);
        return child_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::optional<base::ChildProcess> child_;
};

// The server, the trigger daemon and the task daemon children.
struct ServerProcess : SidecarSlot {};
struct RaduProcess : SidecarSlot {};
struct VizedeProcess : SidecarSlot {};

// Registers one default instance of each of the ten types (LocalToken empty).
// Types registered before keep their instance, so start-up can register the
// filled-in ones first.
void register_default_states(ManagedStates& states);

}  // namespace quorvane::desktop
