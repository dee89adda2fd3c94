#include "quorvane/server/project_api/change_feed_page.hpp"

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

}  // namespace quorvane::server
