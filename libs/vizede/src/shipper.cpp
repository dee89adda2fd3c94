#include "quorvane/vizede/shipper.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <thread>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::vizede {

namespace fs = std::filesystem;
using nlohmann::json;

std::string load_device_id(const fs::path& data_dir) {
    const fs::path path = data_dir / "device_id";
    if (auto text = base::read_file(path, 4096)) {
        std::string id(base::trim_unicode_whitespace(*text));
        if (!id.empty()) return id;
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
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

void ShipperQueue::send(ShipperMessage message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    cv_.notify_one();
}

std::optional<ShipperMessage> ShipperQueue::receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !messages_.empty(); })) return std::nullopt;
    ShipperMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

namespace {

void after_beat(const ShipperHandle& handle, HeartbeatOutcome outcome) {
    const bool reply = std::holds_alternative<HeartbeatReply>(outcome);
    const bool was_ok = handle.upstream_ok->exchange(reply);
    if (reply && !was_ok) handle.hydrate->notify();
    const HeartbeatOutcome old = handle.health->replace(outcome);
    if (reply && std::holds_alternative<HeartbeatReply>(old)) {
        const auto& before = std::get<HeartbeatReply>(old).account_id;
        const auto& now = std::get<HeartbeatReply>(outcome).account_id;
        if (before && now && *before != *now) handle.hydrate->notify();
    }
}

}  // namespace

ShipperHandle spawn_shipper(const fs::path& data_dir, const std::string& device_id,
                            std::shared_ptr<EventBroadcast> broadcast, ShipperOptions options) {
    ShipperHandle handle;
    handle.queue = std::make_shared<ShipperQueue>();
    handle.hydrate = std::make_shared<Signal>();
    handle.allowance = std::make_shared<AllowanceSlots>();
    const fs::path token_file = data_dir / "token";
    HeartbeatOutcome first = device_heartbeat(token_file, device_id, handle.allowance.get());
    handle.upstream_ok = std::make_shared<std::atomic<bool>>(std::holds_alternative<HeartbeatReply>(first));
    handle.health = std::make_shared<ServerHealth>(std::move(first));
    (void)broadcast;  // the batch uplink announces accepted batches on it

    std::thread([handle, token_file, device_id, options] {
        auto next_beat = std::chrono::steady_clock::now() + options.beat;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            const auto wait = next_beat > now ? std::min<std::chrono::steady_clock::duration>(next_beat - now,
                                                                                         std::chrono::milliseconds(500))
                                              : std::chrono::steady_clock::duration::zero();
            auto message = handle.queue->receive(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
            if (message && message->kind == ShipperMessage::Kind::Wake) next_beat = std::chrono::steady_clock::now();
            if (std::chrono::steady_clock::now() < next_beat) continue;
            after_beat(handle, device_heartbeat(token_file, device_id, handle.allowance.get()));
            next_beat = std::chrono::steady_clock::now() + options.beat;
        }
    }).detach();
    return handle;
}

std::vector<json> gap_events(const json& batch) {
    std::vector<json> gaps;
    if (!batch.is_object()) return gaps;
    auto events = batch.find("events");
    if (events == batch.end() || !events->is_array()) return gaps;
    struct Group {
        std::uint64_t dropped = 0, from = 0, to = 0;
    };
    std::map<std::pair<std::string, std::string>, Group> groups;
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& event : *events) {
        if (!event.is_object()) continue;
        auto run = event.find("run_id");
        auto task = event.find("task_id");
        auto seq = event.find("seq");
        if (run == event.end() || task == event.end() || seq == event.end()) continue;
        if (!run->is_string() || !task->is_string() || !seq->is_number_integer()) continue;
        if (!seq->is_number_unsigned() && seq->get<std::int64_t>() < 0) continue;
        const std::uint64_t n = seq->get<std::uint64_t>();
        auto key = std::make_pair(run->get<std::string>(), task->get<std::string>());
        auto [it, fresh] = groups.try_emplace(key, Group{0, n, n});
        if (fresh) order.push_back(key);
        it->second.dropped += 1;
        it->second.from = std::min(it->second.from, n);
        it->second.to = std::max(it->second.to, n);
    }
    for (const auto& key : order) {
        const Group& g = groups.at(key);
        nlohmann::ordered_json gap;
        gap["run_id"] = key.first;
        gap["task_id"] = key.second;
        gap["seq"] = g.from;
        gap["ts"] = base::format_rfc3339_nanos(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
        gap["event_type"] = "gap";
        gap["payload"] = {{"type", "gap"}, {"dropped", g.dropped}, {"from_seq", g.from}, {"to_seq", g.to}};
        gaps.push_back(json(gap));
    }
    return gaps;
}

std::vector<std::string> distinct_field_values(const json& values, const std::string& key) {
    std::vector<std::string> out;
    if (!values.is_array()) return out;
    for (const auto& item : values) {
        if (!item.is_object()) continue;
        auto found = item.find(key);
        if (found == item.end() || !found->is_string()) continue;
        const std::string text = found->get<std::string>();
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    return out;
}

}  // namespace quorvane::vizede
