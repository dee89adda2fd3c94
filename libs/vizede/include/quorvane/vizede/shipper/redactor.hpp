#pragma once
// The stateful half of cleaning shipped copies: which tool calls touched a
// secret file or dumped the environment (their content is kept local), and
// the values such calls revealed, remembered per run and replaced wherever
// they show up later in that run's events and run record. Owned by the
// shipper thread alone; everything is lost when it ends.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::vizede {

class Redactor {
public:
    static constexpr std::size_t kMaxSecretCalls = 9999;
    static constexpr std::size_t kMaxSecretsPerRun = 200;
    static constexpr std::size_t kMaxRuns = 256;

    // Rewrites an event envelope's "payload"; never drops the event.
    void redact_event(nlohmann::json& envelope);
    // Rewrites a run record (before its output tail is cut).
    void redact_run(nlohmann::json& record);

    // Marks a call as secret-touching; past kMaxSecretCalls pairs the oldest
    // pair makes room (a full set is never thrown away whole).
    void mark_secret_call(const std::string& run_id, const std::string& call_key);
    // Remembers the secret values found in a secret-touching call's result.
    void remember_secrets(const std::string& run_id, std::string_view text);

    // Read-only views for tests.
    std::size_t secret_call_count() const { return secret_calls_.size(); }
    const std::vector<std::string>* known_secrets(const std::string& run_id) const;

private:
    bool take_secret_call(const std::string& run_id, const std::string& call_key);
    void forget_run_calls(const std::string& run_id);

    using CallKey = std::pair<std::string, std::string>;
    // Each marked pair with the number of its marking; the queue holds the
    // markings in order, and an entry whose number no longer matches (the
    // pair was taken, or marked again later) is skipped when it comes up.
    std::map<CallKey, std::uint64_t> secret_calls_;
    std::deque<std::pair<std::uint64_t, CallKey>> secret_call_order_;
    std::uint64_t markings_ = 0;
    std::map<std::string, std::vector<std::string>> known_secrets_;
    std::deque<std::string> known_secret_runs_;  // oldest first
};

// Adds `text`, cleaned, to `list` when it looks like a secret value.
void collect_secret_candidate(std::vector<std::string>& list, std::string_view text);

// Replaces every listed secret inside the texts of `value` (texts under the
// shipped keys stay untouched).
void replace_known_secrets(nlohmann::json& value, const std::vector<std::string>& secrets);

// The longest prefix of at most `limit` bytes that ends on a character
// boundary, followed by "…", or the text itself when it fits.
std::string clip_text(std::string_view text, std::size_t limit);

}  // namespace quorvane::vizede
