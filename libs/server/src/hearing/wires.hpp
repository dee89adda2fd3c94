#pragma once
// Private to the hearing area: the five vendors and what their answer
// readers share.
#include <optional>
#include <string>

#include "quorvane/base/json_members.hpp"
#include "quorvane/server/hearing/vendors.hpp"

namespace quorvane::server::hearing_detail {

const HearingVendor& deepgram_hearing();
const HearingVendor& fish_hearing();
const HearingVendor& elevenlabs_hearing();
const HearingVendor& openrouter_hearing();
const HearingVendor& venice_hearing();

// The vendor's API URL of `path`, or Unreachable "{name} unreachable: {why}".
Result<std::string> vendor_url(std::string_view kind, std::string_view builtin, std::string_view name,
                               std::string_view path);

// Sends through send_with_retry and returns the answer, or the vendor's
// Unreachable failure; a key a header cannot carry is refused (KeyRejected)
// before anything is sent.
Result<net::ClientResponse> send_clip(std::string_view name, const std::string& key, const net::ClientRequest& request);

// An answer record: a JSON object (a repeated member refused), or the
// "{name}: unexpected shape: {why}" failure.
Result<base::OrderedJson> answer_object(std::string_view name, std::string_view body);

// What one clip's answer says was heard: the send's failure as it is; a
// refusal as `failure(status, body)` reads it; else the answer object as
// `read(object)` reads it, a fault of its shape being "{name}: unexpected
// shape: {why}".
template <class Failure, class Read>
Result<Heard> heard_from_answer(std::string_view name, Result<net::ClientResponse> answer, Failure&& failure,
                                Read&& read) {
    if (!answer) return std::unexpected(std::move(answer).error());
    if (!answer->ok()) return std::unexpected(failure(answer->status, answer->body));
    auto json = answer_object(name, answer->body);
    if (!json) return std::unexpected(std::move(json).error());
    Result<Heard> heard = read(static_cast<const base::OrderedJson&>(*json));
    if (!heard) {
        return std::unexpected(hearing_failed(std::string(name) + ": unexpected shape: " + heard.error().message));
    }
    return std::move(*heard);
}
// A text member (absent: empty); a wrong type is refused.
Result<std::string> text_or_empty(const base::OrderedJson& object, std::string_view member);
// An optional text member (absent or null: none) that is not blank.
Result<std::optional<std::string>> language_of(const base::OrderedJson& object, std::string_view member);
// An optional number member (absent or null: none) in single precision.
Result<std::optional<float>> seconds_of(const base::OrderedJson& object, std::string_view member);

}  // namespace quorvane::server::hearing_detail
