#pragma once
// The change feed: one row in _events per successful record write, numbered
// by an ever-growing sequence, pruned to the newest 10,000 rows.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/sqlite.hpp"

namespace quorvane::api {

enum class ChangeType { Created, Updated, Deleted };
const char* change_type_word(ChangeType type);

struct ChangeEvent {
    std::int64_t seq = 0;
    std::string at;
    std::string collection;
    std::string type;
    std::string id;
    nlohmann::json record;  // null when the stored text is not JSON
};

struct EventsPage {
    std::vector<ChangeEvent> events;
    std::int64_t last = 0;
    bool more = false;
    bool missed = false;
};

Status create_events_table(base::Connection& db);
Result<std::int64_t> record_change_event(base::Connection& db, ChangeType type, const std::string& collection,
                                         const std::string& id, const nlohmann::json& record);
Result<std::vector<ChangeEvent>> latest_events(base::Connection& db, std::uint32_t limit,
                                               const std::vector<std::string>& collections);
Result<EventsPage> events_since(base::Connection& db, std::int64_t after, std::uint32_t limit,
                                const std::vector<std::string>& collections);
// The highest number ever handed out; 0 when none or on any failure.
std::int64_t read_event_sequence(base::Connection& db);

nlohmann::json change_event_json(const ChangeEvent& event);
nlohmann::json events_page_json(const EventsPage& page);

}  // namespace quorvane::api
