/*
 * Converts a page of change events from the API layer into a ChangeFeedPage record, and reads and
 * writes that record as JSON through one shared field table, so both directions agree on the
 * member names.
 */
#include "quorvane/server/project_api/change_feed_page.hpp"

#include <algorithm>
#include <array>

#include "quorvane/base/record_form.hpp"

namespace quorvane::base::form {

template <>
struct RecordForm<server::ChangeFeedPage> {
    using R = server::ChangeFeedPage;
    static constexpr std::string_view expecting = "struct ChangeFeedPage";
    static constexpr std::array fields{
        field<&R::events>("events", Req),
        // Refused as "expected an unsigned integer", not by its width.
        field<&R::last, unsigned_member<std::uint64_t>>("last", Req),
        field<&R::more>("more", Req),
        field<&R::missed>("missed", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

void to_json(base::OrderedJson& out, const ChangeFeedPage& record) { out = base::form::to_ordered_json(record); }

Result<ChangeFeedPage> ChangeFeedPage::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<ChangeFeedPage>(value);
}

ChangeFeedPage change_feed_page(const api::EventsPage& page) {
    ChangeFeedPage out;
    out.events.reserve(page.events.size());
    for (const auto& event : page.events) out.events.emplace_back(api::change_event_json(event));
    // The source number is signed and the record's is not, so a negative value is raised to 0
    // first: -1 becomes 0, where a bare cast would give 18446744073709551615.
    out.last = static_cast<std::uint64_t>(std::max<std::int64_t>(page.last, 0));
    out.more = page.more;
    out.missed = page.missed;
    return out;
}

}  // namespace quorvane::server
