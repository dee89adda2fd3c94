/*
 * Keeps batches as JSON files in one folder that serves as a queue on disk. File names begin with
 * a zero-padded time, so sorting by name gives oldest first, and both shipping and dropping follow
 * that order. When the folder holds too many files the oldest are removed, and gap events can be
 * made from their contents to tell the receiver what was lost.
 */
#include "quorvane/vizede/shipper/spool.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"

namespace quorvane::vizede {

namespace stdfs = std::filesystem;
using nlohmann::json;

// A folder that cannot be opened gives an empty list, and an error part way through gives the
// files found so far. The directory itself promises no order, hence the sort.
std::vector<stdfs::path> list_spool(const stdfs::path& folder) {
    std::vector<stdfs::path> files;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return files;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Time 1700000000000 with batch 7 gives 001700000000000-0007.json. The padding is what makes text
// order match number order; a batch number above 9999 simply takes more digits.
std::string spool_file_name(std::int64_t unix_ms, std::uint64_t batch_number) {
    char name[64];
    std::snprintf(name, sizeof name, "%015lld-%04llu.json", static_cast<long long>(unix_ms),
                  static_cast<unsigned long long>(batch_number));
    return name;
}

std::string spool_batch_text(std::int64_t unix_ms, std::uint64_t batch_number, std::string_view device_id,
                             const std::vector<json>& events, const std::vector<json>& runs) {
    // Written member by member: the batch's key order is fixed, and each
    // element keeps its own (sorted) key order.
    auto dump = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
    auto array = [&](const std::vector<json>& items) {
        std::string text = "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) text += ',';
            text += dump(items[i]);
        }
        return text + "]";
    };
    // The batch id uses the plain numbers without padding, for example b-1700000000000-7.
    return "{\"batch_id\":" + dump("b-" + std::to_string(unix_ms) + "-" + std::to_string(batch_number)) +
           ",\"device_id\":" + dump(std::string(device_id)) + ",\"events\":" + array(events) +
           ",\"runs\":" + array(runs) + "}";
}

Status write_spool_file(const stdfs::path& folder, const std::string& name, std::string_view text) {
    return base::write_file_atomic(folder / name, text, base::FileMode::secret());
}

// Returns the batches it dropped so the caller can report them. With a cap of 3 and 5 files, the
// first 2 in the sorted list go. The log function is called without a check and must be set.
std::vector<json> enforce_spool_cap(const stdfs::path& folder, std::size_t cap,
                                    const std::function<void(const std::string&)>& log) {
    std::vector<json> dropped;
    const auto files = list_spool(folder);
    if (files.size() <= cap) return dropped;
    const std::size_t excess = files.size() - cap;
    for (std::size_t i = 0; i < excess; ++i) {
        // The content has to be read before the file is removed. A file that cannot be read or
        // parsed is removed as well but adds nothing to the returned list.
        if (auto text = base::read_file(files[i])) {
            if (auto batch = base::parse_json(*text)) dropped.push_back(std::move(*batch));
        }
        std::error_code ec;
        stdfs::remove(files[i], ec);
        log("shipper: spool full \xe2\x80\x94 dropped " + files[i].string());
    }
    return dropped;
}

}  // namespace quorvane::vizede

namespace quorvane::vizede {

// Makes one gap event for each pair of run and task in the batch. Events lacking a string run_id
// or task_id, or a whole-number seq, are passed over.
std::vector<nlohmann::json> gap_events_for_batch(const nlohmann::json& batch, const std::string& ts) {
    struct Range {
        std::uint64_t from = 0, to = 0, count = 0;
    };
    std::map<std::pair<std::string, std::string>, Range> groups;
    if (!batch.is_object()) return {};
    auto events = batch.find("events");
    if (events == batch.end() || !events->is_array()) return {};
    for (const auto& event : *events) {
        if (!event.is_object()) continue;
        auto run = event.find("run_id");
        auto task = event.find("task_id");
        auto seq = event.find("seq");
        if (run == event.end() || !run->is_string() || task == event.end() || !task->is_string() ||
            seq == event.end() || !seq->is_number_integer()) {
            continue;
        }
        // A count built in code is a signed integer; only negatives are refused.
        if (!seq->is_number_unsigned() && seq->get<std::int64_t>() < 0) continue;
        const auto n = seq->get<std::uint64_t>();
        // A new group starts with both ends at this event's number; starting at zero would pull
        // the lower end down to zero. Numbers 4, 7 and 5 give from 4, to 7 and a count of 3, so
        // the count can be smaller than the span.
        auto [it, fresh] = groups.try_emplace({run->get<std::string>(), task->get<std::string>()}, Range{n, n, 0});
        it->second.from = std::min(it->second.from, n);
        it->second.to = std::max(it->second.to, n);
        ++it->second.count;
    }
    std::vector<nlohmann::json> gaps;
    for (const auto& [ids, range] : groups) {
        // A plain value writes its keys in byte order: event_type, payload,
        // run_id, seq, task_id, ts.
        gaps.push_back(nlohmann::json{
            {"event_type", "gap"},
            {"payload", {{"dropped", range.count}, {"from_seq", range.from}, {"to_seq", range.to}, {"type", "gap"}}},
            {"run_id", ids.first},
            {"seq", range.from},
            {"task_id", ids.second},
            {"ts", ts}});
    }
    return gaps;
}

}  // namespace quorvane::vizede
