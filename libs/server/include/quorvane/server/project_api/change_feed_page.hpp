#pragma once
// One page of a project API's change feed.
//
// Written compactly with its members in declaration order; an optional member
// without a value is left out (never written as null). `to_json` is found by
// nlohmann through ADL; `from_json` reads the same form back (unknown members
// ignored, a missing required member is "missing field `{}`").
#include <cstdint>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/api/events.hpp"

namespace quorvane::server {

// One page of a project API's change feed as the agents' door answers it.
// `events` hold the change events in the project API's own form.
struct ChangeFeedPage {
    std::vector<base::OrderedJson> events;
    std::uint64_t last = 0;
    bool more = false;
    bool missed = false;
    static Result<ChangeFeedPage> from_json(const base::OrderedJson& value);
    bool operator==(const ChangeFeedPage&) const = default;
};
void to_json(base::OrderedJson& out, const ChangeFeedPage& record);

// The page the project API read, its events in the project API's change event
// form. A `last` below zero (a reader asking from before the first event)
// reads as 0.
ChangeFeedPage change_feed_page(const api::EventsPage& page);

}  // namespace quorvane::server
