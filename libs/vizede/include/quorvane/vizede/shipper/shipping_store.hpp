#pragma once
// The runs store the task manager is given: every call goes to the runs
// database, and every run it stored or finished is then put on the shipper
// queue, so runs reach the remote service without the manager knowing about
// shipping. Runs of the daemon's own "system." tasks stay local.
#include <memory>

#include "quorvane/tasks/run_store.hpp"
#include "quorvane/vizede/shipper/ship_queue.hpp"

namespace quorvane::vizede {

class ShippingStore : public tasks::RunStore {
public:
    // `shipper` may be empty: the store then works as the bare inner store.
    ShippingStore(std::unique_ptr<tasks::RunStore> inner, ShipSender shipper);

    quorvane::Status put(const tasks::TaskRun& run) override;
    quorvane::Status update(const std::string& run_id, tasks::RunCompletion completion) override;
    quorvane::Result<std::optional<tasks::TaskRun>> get(const std::string& run_id) override;
    quorvane::Result<std::vector<tasks::TaskRun>> recent(const std::optional<std::string>& task_id,
                                                         std::uint64_t limit) override;
    quorvane::Result<std::uint64_t> count_live(const std::string& task_id) override;
    quorvane::Result<std::vector<tasks::StoredRow>> live_rows(std::uint64_t limit) override;
    // Process groups are the device's own business: straight to the inner store.
    std::function<void(const base::GroupStamp&)> group_recorder(const std::string& run_id) override {
        return inner_->group_recorder(run_id);
    }
    // Output so far stays in the ledger; the finished record ships it.
    std::function<void(const std::string&)> output_recorder(const std::string& run_id) override {
        return inner_->output_recorder(run_id);
    }
    quorvane::Result<std::vector<base::GroupStamp>> run_groups(const std::string& run_id) override {
        return inner_->run_groups(run_id);
    }

private:
    void ship_stored_run(const tasks::TaskRun& run) const;

    std::unique_ptr<tasks::RunStore> inner_;
    ShipSender shipper_;
};

}  // namespace quorvane::vizede
