/*
 * Wraps another run store and sends a copy of each stored run to the shipper. Writes go to the
 * inner store first and are shipped only if they succeed; reads pass straight through. Sending is
 * best effort, so a closed queue does not fail a write.
 */
#include "quorvane/vizede/shipper/shipping_store.hpp"

#include "quorvane/tasks/record_reader.hpp"

namespace quorvane::vizede {

ShippingStore::ShippingStore(std::unique_ptr<tasks::RunStore> inner, ShipSender shipper)
    : inner_(std::move(inner)), shipper_(std::move(shipper)) {}

void ShippingStore::ship_stored_run(const tasks::TaskRun& run) const {
    // Tasks under this prefix are stored as usual but never shipped.
    if (run.task_id.starts_with("system.")) return;
    if (!shipper_) return;
    // A plain value: the shipper writes its keys in byte order.
    (void)shipper_.send(ShipItem::run(tasks::to_value(run)));
}

quorvane::Status ShippingStore::put(const tasks::TaskRun& run) {
    if (auto stored = inner_->put(run); !stored) return stored;
    ship_stored_run(run);
    return {};
}

quorvane::Status ShippingStore::update(const std::string& run_id, tasks::RunCompletion completion) {
    if (auto updated = inner_->update(run_id, std::move(completion)); !updated) return updated;
    // What is shipped is the stored row, with the finish time the store set.
    auto read = inner_->get(run_id);
    // The update is already stored at this point, so an error here concerns only the read, and
    // nothing is shipped.
    if (!read) return std::unexpected(std::move(read).error());
    // If the row is not found, the call still succeeds and ships nothing.
    if (*read) ship_stored_run(**read);
    return {};
}

quorvane::Result<std::optional<tasks::TaskRun>> ShippingStore::get(const std::string& run_id) {
    return inner_->get(run_id);
}

quorvane::Result<std::vector<tasks::TaskRun>> ShippingStore::recent(const std::optional<std::string>& task_id,
                                                                    std::uint64_t limit) {
    return inner_->recent(task_id, limit);
}

quorvane::Result<std::uint64_t> ShippingStore::count_live(const std::string& task_id) {
    return inner_->count_live(task_id);
}

quorvane::Result<std::vector<tasks::StoredRow>> ShippingStore::live_rows(std::uint64_t limit) {
    return inner_->live_rows(limit);
}

}  // namespace quorvane::vizede
