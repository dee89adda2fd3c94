#include "quorvane/server/project_api/change_feed_page.hpp"

#include <algorithm>

namespace quorvane::server {

void to_json(base::OrderedJson& out, const ChangeFeedPage& record) {
    out = base::OrderedJson::object();
    out["events"] = base::OrderedJson::array();
    for (const auto& event : record.events) out["events"].push_back(event);
    out["last"] = record.last;
    out["more"] = record.more;
    out["missed"] = record.missed;
}

Result<ChangeFeedPage> ChangeFeedPage::from_json(const base::OrderedJson& value) {
    QV_TRY(base::expect_object(value, "struct ChangeFeedPage"));
    ChangeFeedPage record;
    auto events = QV_TRY(base::required_array(value, "events"));
    record.events.assign(events.begin(), events.end());
    record.last = QV_TRY(base::required_unsigned(value, "last"));
    record.more = QV_TRY(base::required_bool(value, "more"));
    record.missed = QV_TRY(base::required_bool(value, "missed"));
    return record;
}

ChangeFeedPage change_feed_page(const api::EventsPage& page) {
    ChangeFeedPage out;
    out.events.reserve(page.events.size());
    for (const auto& event : page.events) out.events.emplace_back(api::change_event_json(event));
    out.last = static_cast<std::uint64_t>(std::max<std::int64_t>(page.last, 0));
    out.more = page.more;
    out.missed = page.missed;
    return out;
}

}  // namespace quorvane::server
