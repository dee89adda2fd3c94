/*
 * Connects a flow run with the memories its agents wear. bind_flow_memory opens them for the run
 * with the account token, flow_memory_door offers them to the running flow, and sleep_flow_memory
 * works them through afterwards with a background model. That model comes from the Studio's
 * settings database, which is opened read-only, and the first selection that resolves is used.
 */
#include "quorvane/vizede/flow_memory.hpp"

#include <array>

#include <fmt/format.h>

#include "quorvane/base/json.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/relay/memory_door.hpp"
#include "quorvane/vizede/bindings.hpp"
#include "quorvane/vizede/door.hpp"
#include "quorvane/vizede/paths.hpp"

namespace quorvane::vizede {
namespace {

// The order is the order of preference: flow_sleep_model tries the primary model first.
constexpr std::array<std::string_view, 2> kSeatKeys = {"team.primaryModel", "team.secondaryModel"};

// A team model selection from the Studio's user-wide settings.
std::optional<std::string> seat_setting(base::Connection& db, std::string_view key) {
    auto statement = db.prepare("SELECT value FROM ui_state WHERE key = ?1");
    if (!statement) return std::nullopt;
    if (!statement->bind(1, std::string(key))) return std::nullopt;
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    const std::string raw = statement->column_text(0);
    auto parsed = base::parse_json(raw);
    // The value may be stored as a JSON string or as bare text: `"acme:m1"` with its quotes and
    // `acme:m1` without them both give `acme:m1`. Blank text counts as not set.
    std::string value = parsed && parsed->is_string() ? parsed->get<std::string>() : raw;
    value = std::string(base::trim_unicode_whitespace(value));
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

quorvane::Result<std::optional<FlowMemoryBinding>> bind_flow_memory(const agents::FlowDefinition& flow,
                                                                    const std::optional<std::string>& workdir,
                                                                    const std::string& run_id) {
    // Comes before the token is read, so a flow without memories runs on a device with no account.
    if (!agents::wears_memory(flow)) return std::nullopt;
    auto token = read_account_token(account_token_path());
    if (!token)
        return quorvane::fail(
            tasks::runner_error("this flow's agents wear a memory, which needs the server: " + token.error().message));
    std::optional<std::string> project;
    if (workdir) {
        std::string trimmed(base::trim_unicode_whitespace(*workdir));
        // A blank workdir counts as none, and the memories are then bound without a project.
        if (!trimmed.empty()) project = std::move(trimmed);
    }
    return FlowMemoryBinding{std::make_shared<relay::RunMemories>(*token, run_id, project)};
}

Result<nlohmann::json> flow_sleep_model() {
    std::vector<std::string> candidates;
    base::OpenOptions options;
    options.read_only = true;
    // A database that does not open leaves the candidates empty, which ends in the same message as
    // having no model set.
    if (auto db = base::Connection::open(studio_home_dir() / "USER" / "global_state.db", options)) {
        for (auto key : kSeatKeys)
            if (auto value = seat_setting(*db, key)) candidates.push_back(*value);
    }
    std::optional<std::string> first_failure;
    for (const auto& candidate : candidates) {
        auto bound =
            candidate.starts_with("claude_code:") ? bridge_model_binding(candidate) : resolve_model_binding(candidate);
        if (bound) {
            nlohmann::json model = {
                {"base_url", bound->base_url}, {"api_key", bound->api_key}, {"model_id", bound->model_id}};
            // The text before the first ':' selects the protocol, so `anthropic:m1` sets it. A
            // selection without a colon is compared whole.
            if (candidate.substr(0, candidate.find(':')) == "anthropic") model["protocol"] = "anthropic";
            return model;
        }
        // The first failure is kept, so when both candidates fail the message names the primary
        // model.
        if (!first_failure) first_failure = fmt::format("{} cannot run it ({})", candidate, bound.error().message);
    }
    return fail(
        Error::Kind::Precondition,
        first_failure.value_or("no background model is set under Settings → Studio → \"Quorvane's own models\""));
}

std::vector<std::string> sleep_flow_memory(const FlowMemoryBinding& binding, const relay::SleepStop& stopped) {
    // Asked first, so a run whose memories have nothing to sleep on needs no background model.
    if (!relay::has_sleep_calls(*binding.memories)) return {};
    auto model = flow_sleep_model();
    // Reported as a line for the run's output and not as an error, so a missing model leaves the
    // outcome of the finished flow unchanged.
    if (!model) return {"memory: not slept — " + model.error().message};
    return relay::sleep_memories(*binding.memories, *model, stopped);
}

std::shared_ptr<agents::MemoryDoor> flow_memory_door(std::shared_ptr<relay::RunMemories> memories) {
    return relay::memory_door(std::move(memories));
}

}  // namespace quorvane::vizede
