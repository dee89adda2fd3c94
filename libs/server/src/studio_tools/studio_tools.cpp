/*
 * Lets a tool call block until a client answers it over HTTP. ask_studio registers a slot under a
 * fresh id, publishes the request as an event and waits on the slot; the answer route reaches
 * deliver_studio_answer, which takes the slot by id, fills it and wakes the waiter. The table's
 * mutex guards only the map and each slot's mutex guards its contents, and the two are not held
 * together.
 */
#include "quorvane/server/studio_tools/studio_tools.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::server {

namespace {

// One waiting request. The waiter and the deliverer each settle it under its
// mutex, so an answer either reaches a waiter that will read it or is
// reported as not delivered.
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<StudioAnswer> answer;
    bool waiter_gone = false;
};

class PendingTable {
public:
    void insert(const std::string& id, std::shared_ptr<AnswerSlot> slot) {
        std::lock_guard lock(mutex_);
        slots_[id] = std::move(slot);
    }
    // Looking up and removing are one step under the lock, so of two answers to the same id only
    // one gets the slot.
    std::shared_ptr<AnswerSlot> take(std::string_view id) {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(id);
        if (it == slots_.end()) return nullptr;
        auto slot = std::move(it->second);
        slots_.erase(it);
        return slot;
    }
    // Removes the entry only while it is still this request's.
    void forget(const std::string& id, const std::shared_ptr<AnswerSlot>& slot) {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(id);
        if (it != slots_.end() && it->second == slot) slots_.erase(it);
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return slots_.size();
    }

private:
    mutable std::mutex mutex_;
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::shared_ptr<AnswerSlot>, std::less<>> slots_;
};

PendingTable& pending_studio_requests() {
    static PendingTable table;
    return table;
}

// A string is used as it is, because dump would put quotes around it.
std::string failure_text(const nlohmann::ordered_json& output) {
    return output.is_string() ? output.get<std::string>() : output.dump();
}

}  // namespace

// Digits come out lowest first and are put in front: 255 with counter 7 gives "ff-7". Zero never
// enters the loop, hence the separate "0".
std::string studio_id_text(unsigned __int128 nanos_since_epoch, std::uint64_t counter) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (auto left = nanos_since_epoch; left > 0; left /= 16)
        hex.insert(hex.begin(), kHex[static_cast<int>(left % 16)]);
    if (hex.empty()) hex = "0";
    return hex + "-" + std::to_string(counter);
}

std::string next_studio_id() {
    static std::atomic<std::uint64_t> counter{0};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // The counter keeps ids distinct within the process even if two calls read the same time. A
    // clock set before 1970 counts as 0, since a negative value would turn into a huge unsigned
    // one.
    return studio_id_text(nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0, counter.fetch_add(1));
}

}  // namespace quorvane::server

namespace quorvane::base::form {

// output any value (null when absent), is_error false when absent or null.
template <>
struct RecordForm<server::StudioAnswer> {
    using R = server::StudioAnswer;
    static constexpr std::string_view expecting = "struct StudioAnswer";
    static constexpr std::array fields{
        field<&R::output>("output", Def),
        field<&R::is_error>("is_error", Opt),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

Result<StudioAnswer> StudioAnswer::read(std::string_view body) {
    static constexpr std::array<std::string_view, 2> kMembers{"output", "is_error"};
    const base::OrderedJson value = QV_TRY(base::read_record(body, kMembers, "struct StudioAnswer"));
    // This relies on the RecordForm specialization above, which has to be declared before its
    // first use.
    return base::form::read_members<StudioAnswer>(value);
}

agent_tools::DoorAnswer ask_studio(core::EventSink& bus, StudioRequest request, const StudioWaits& waits) {
    const std::string id = next_studio_id();
    auto slot = std::make_shared<AnswerSlot>();
    // The slot must be in the table before the event goes out, as an answer may arrive before
    // publish returns.
    pending_studio_requests().insert(id, slot);

    const std::chrono::milliseconds wait =
        request.name == "texture_from_pictures" ? waits.texture_from_pictures : waits.normal;
    const std::size_t listeners = bus.publish(core::events::StudioToolRequested{
        id, request.name, std::move(request.input), std::move(request.conversation_id), std::move(request.agent_id)});
    // With nobody to answer, waiting would only end in the timeout, so the entry is dropped and
    // the call fails at once.
    if (listeners == 0) {
        pending_studio_requests().forget(id, slot);
        return fail(Error::Kind::Other, "The Studio is not listening: nothing can perform this here.");
    }

    std::optional<StudioAnswer> answer;
    {
        std::unique_lock lock(slot->mutex);
        // The predicate ignores spurious wakeups and returns at once if the answer came before the
        // wait began.
        slot->ready.wait_for(lock, wait, [&] { return slot->answer.has_value(); });
        answer = std::move(slot->answer);
        // Set under the same lock that reads the answer, so a later deliverer sees the flag and
        // reports the answer as not delivered.
        slot->waiter_gone = true;
    }
    // After a delivery the entry is already gone and this does nothing; after a timeout it keeps
    // the table from growing.
    pending_studio_requests().forget(id, slot);
    if (!answer) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
        return fail(Error::Kind::Timeout, "The Studio did not answer within " + std::to_string(seconds) + " s.");
    }
    if (answer->is_error) return fail(Error::Kind::Other, failure_text(answer->output));
    return nlohmann::json(std::move(answer->output));
}

bool deliver_studio_answer(std::string_view id, StudioAnswer answer) {
    auto slot = pending_studio_requests().take(id);
    if (!slot) return false;
    {
        std::lock_guard lock(slot->mutex);
        // Reached when the slot was taken from the table just as the wait ran out, before the
        // waiter could call forget.
        if (slot->waiter_gone) return false;
        slot->answer = std::move(answer);
    }
    // The waiter may already have returned by now; the shared pointer held here keeps the slot
    // alive for the call.
    slot->ready.notify_all();
    return true;
}

std::size_t pending_studio_request_count() { return pending_studio_requests().size(); }

agent_tools::DoorAnswer StudioToolsDoor::ask(std::string_view tool_name, nlohmann::json input,
                                             const agent_tools::ToolContext& context) {
    return ask_studio(*bus_,
                      StudioRequest{std::string(tool_name), nlohmann::ordered_json(std::move(input)),
                                    context.conversation_id, context.agent_id},
                      waits_);
}

void register_studio_tool_routes(Routes& routes) {
    routes.post("/api/studio-tools/{id}/answer", [](AppState&, net::Request& request) -> RouteResult {
        auto answer = QV_TRY(read_json_body<StudioAnswer>(request));
        // A missing id becomes an empty text, which matches no generated id, so it counts as not
        // delivered.
        const bool delivered = deliver_studio_answer(request.param("id").value_or(""), std::move(answer));
        nlohmann::ordered_json reply;
        // ok says only that the body was read; a late or unknown answer still gets ok with
        // delivered set to false.
        reply["ok"] = true;
        reply["delivered"] = delivered;
        return net::Response::json(reply);
    });
}

}  // namespace quorvane::server
