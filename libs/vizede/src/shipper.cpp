#include "quorvane/vizede/shipper.hpp"

#include <pthread.h>

#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <thread>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/vizede/shipper/shipper.hpp"
#include "quorvane/vizede/shipper/uplink.hpp"

namespace quorvane::vizede {

namespace fs = std::filesystem;
using nlohmann::json;

std::string load_device_id(const fs::path& data_dir) {
    const fs::path path = data_dir / "device_id";
    if (auto text = base::read_file(path, 4096)) {
        std::string id(base::trim_unicode_whitespace(*text));
        if (!id.empty()) return id;
    }
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string id = fmt::format("dev-{}-{}", millis, ::getpid());
    (void)base::write_file_atomic(path, id, base::FileMode::regular());
    return id;
}

void Signal::notify() {
    {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    cv_.notify_one();
}

bool Signal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return pending_ > 0; })) return false;
    pending_ = 0;
    return true;
}

namespace {

void after_beat(const ShipperHandle& handle, Result<HeartbeatReply> outcome) {
    const bool reply = outcome.has_value();
    const bool was_ok = handle.upstream_ok->exchange(reply);
    if (reply && !was_ok) handle.hydrate->notify();
    const Result<HeartbeatReply> old = handle.health->replace(outcome);
    if (reply && old) {
        const auto& before = old->account_id;
        const auto& now = outcome->account_id;
        if (before && now && *before != *now) handle.hydrate->notify();
    }
}

}  // namespace

ShipperHandle spawn_shipper(const fs::path& data_dir, const std::string& device_id,
                            std::shared_ptr<EventBroadcast> broadcast) {
    ShipperHandle handle;
    auto [sender, channel] = make_ship_queue();
    handle.sender = std::move(sender);
    handle.hydrate = std::make_shared<Signal>();
    handle.allowance = std::make_shared<AllowanceSlots>();
    const fs::path token_file = data_dir / "token";
    Result<HeartbeatReply> first = device_heartbeat(token_file, device_id, handle.allowance.get());
    handle.upstream_ok = std::make_shared<std::atomic<bool>>(first.has_value());
    handle.health = std::make_shared<ServerHealth>(std::move(first));

    ShipperConfig config;
    config.spool = data_dir / "spool";
    config.device_id = device_id;
    // The thread keeps copies of the cells, never the sender: the queue
    // closes when the daemon lets go of its senders.
    ShipperHandle cells = handle;
    cells.sender = ShipSender();
    config.heartbeat = [cells, token_file, device_id] {
        after_beat(cells, device_heartbeat(token_file, device_id, cells.allowance.get()));
    };
    config.hooks.door_alive = cells.upstream_ok.get();
    config.hooks.door_up = [cells] { cells.hydrate->notify(); };
    config.hooks.broadcast = [broadcast](const std::string& text) {
        if (broadcast) broadcast->send(text);
    };
    auto allowance = cells.allowance;
    auto uplink = std::make_unique<Uplink>(
        token_file, [allowance](const json& answer) { deserialize_task_allowance(*allowance, answer); });
    std::thread([config = std::move(config), uplink = std::move(uplink), channel = std::move(channel)]() mutable {
        ::pthread_setname_np(::pthread_self(), "run-log-shipper");
        Shipper shipper(std::move(config), std::move(uplink));
        shipper.run(*channel);
    }).detach();
    return handle;
}

}  // namespace quorvane::vizede
