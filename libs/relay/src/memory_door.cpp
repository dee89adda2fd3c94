/*
 * Adapts a run's shared memories to the agents' MemoryDoor interface, so that agents can wear a
 * memory and leave records for the later sleep.
 */
#include "quorvane/relay/memory_door.hpp"

namespace quorvane::relay {

namespace {

class RunMemoryDoor final : public agents::MemoryDoor {
public:
    explicit RunMemoryDoor(std::shared_ptr<RunMemories> memories) : memories_(std::move(memories)) {}

    Result<std::string> put_on(const std::string& memory, const std::string& input) override {
        // Waits here for the dress request, so the calling thread is held until it is answered or
        // times out.
        auto dressed = dress_memory(memories_, memory, input).get();
        if (!dressed) return fail(std::move(dressed).error());
        return std::move(*dressed);
    }
    void record(const std::string& memory, const agents::WornRunRecord& run) override {
        // Only input and output are passed on; the third member stays empty.
        record_sleep_call(*memories_, memory, SleepCall{run.input, run.output, {}});
    }

private:
    std::shared_ptr<RunMemories> memories_;
};

}  // namespace

std::shared_ptr<agents::MemoryDoor> memory_door(std::shared_ptr<RunMemories> memories) {
    return std::make_shared<RunMemoryDoor>(std::move(memories));
}

}  // namespace quorvane::relay
