/*
 * Takes events and run records from the queue, redacts them, gathers them in memory, writes them
 * as batch files to the spool and uploads those files. The loop in run handles at most one item
 * per round and then calls tick, which decides whether to flush, send a heartbeat or ship. Upload
 * reads only from the spool, so a batch survives a failed upload or a restart once it is written.
 * The buffers and timers have no lock and belong to the thread that runs the loop.
 */
#include "quorvane/vizede/shipper/shipper.hpp"

#include <algorithm>
#include <cstdio>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/vizede/shipper/spool.hpp"

namespace quorvane::vizede {

using nlohmann::json;

// Keeps the end of the text and puts the marker in front, which is not counted in the limit. The
// cut moves forward past continuation bytes, so up to three bytes fewer may be kept but no
// character is split.
std::string keep_text_tail(std::string_view text, std::size_t limit, std::string_view marker) {
    if (text.size() <= limit) return std::string(text);
    std::size_t from = text.size() - limit;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return std::string(marker) + std::string(text.substr(from));
}

// Fills in the hooks the caller left empty. The default hook for rejected batches holds a pointer
// to this object, so the object must stay at its address while the hook is in use.
Shipper::Shipper(ShipperConfig config, std::unique_ptr<BatchPoster> poster)
    : config_(std::move(config)), poster_(std::move(poster)) {
    if (!config_.unix_ms) {
        config_.unix_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!config_.timestamp) {
        config_.timestamp = [] {
            return base::format_rfc3339_nanos(
                std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
        };
    }
    if (!config_.hooks.log)
        config_.hooks.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    if (!config_.hooks.on_rejected_batch) {
        // Gap events of a poison batch wait for the next flush that something else causes.
        config_.hooks.on_rejected_batch = [this](const json& batch) {
            for (auto& gap : gap_events_for_batch(batch, config_.timestamp()))
                pending_events_.push_back(std::move(gap));
        };
    }
    const auto now = config_.now();
    pass_.ship_due_at = now;
    heartbeat_due_at_ = now + kHeartbeatEvery;
}

bool Shipper::open_spool() {
    if (auto made = base::ensure_private_dir(config_.spool); !made) {
        config_.hooks.log("shipper: cannot open spool dir, shipping disabled: " + made.error().message);
        return false;
    }
    return true;
}

void Shipper::take_envelopes(std::vector<json> envelopes) {
    if (envelopes.empty()) return;
    for (auto& envelope : envelopes) {
        // Redaction comes before buffering, so the raw event never reaches the spool.
        redactor_.redact_event(envelope);
        pending_events_.push_back(std::move(envelope));
    }
    if (!first_pending_at_) first_pending_at_ = config_.now();
}

void Shipper::handle(ShipItem item) {
    switch (item.kind) {
        case ShipItem::Kind::Event: take_envelopes(coalescer_.push(item.value)); break;
        case ShipItem::Kind::Run: {
            json record = std::move(item.value);
            redactor_.redact_run(record);
            if (record.is_object()) {
                auto tail = record.find("output_tail");
                // The tail is cut after redaction, since a secret split by the cut would no longer
                // match as a whole.
                if (tail != record.end() && tail->is_string() &&
                    tail->get_ref<const std::string&>().size() > kTailBytes) {
                    *tail = keep_text_tail(tail->get_ref<const std::string&>(), kTailBytes, kTailMarker);
                }
            }
            if (!first_pending_at_) first_pending_at_ = config_.now();
            pending_runs_.push_back(std::move(record));
            // A run record does not wait for the age limit: the tick after this item flushes it.
            run_pending_ = true;
            break;
        }
        case ShipItem::Kind::TokenChanged:
            heartbeat_due_at_ = config_.now();
            // A new token may be alive where the old one was declared dead.
            pass_.shipping_paused = false;
            break;
        case ShipItem::Kind::Flush:
            take_envelopes(coalescer_.flush_all());
            // The flush below writes the waiting runs too, so the next tick need not flush for
            // them.
            run_pending_ = false;
            flush_to_spool();
            if (item.flushed) item.flushed->set_value();
            break;
    }
}

// Writes all that is pending, at most kBatchEvents events per file, with every run in the first
// one. With kBatchEvents + 1 events and three runs, the first file holds the full batch and the
// three runs, the second a single event. A failed write is logged and its batch is gone.
void Shipper::flush_to_spool() {
    while (!pending_events_.empty() || !pending_runs_.empty()) {
        const std::size_t take = std::min(pending_events_.size(), kBatchEvents);
        std::vector<json> events(std::make_move_iterator(pending_events_.begin()),
                                 std::make_move_iterator(pending_events_.begin() + static_cast<std::ptrdiff_t>(take)));
        pending_events_.erase(pending_events_.begin(), pending_events_.begin() + static_cast<std::ptrdiff_t>(take));
        std::vector<json> runs = std::move(pending_runs_);
        pending_runs_.clear();
        ++batch_number_;
        const std::string text = spool_batch_text(config_.unix_ms(), batch_number_, config_.device_id, events, runs);
        const std::string name = spool_file_name(config_.unix_ms(), batch_number_);
        if (auto written = write_spool_file(config_.spool, name, text); !written) {
            config_.hooks.log("shipper: spool write failed, batch lost: " + written.error().message);
        }
    }
    first_pending_at_.reset();
    // The cap is applied after writing, so the new files count too. Gap events for dropped batches
    // go into the next flush, and their arrival starts the age timer again.
    auto dropped = enforce_spool_cap(config_.spool, kSpoolCap, config_.hooks.log);
    bool gaps = false;
    for (const auto& batch : dropped) {
        for (auto& gap : gap_events_for_batch(batch, config_.timestamp())) {
            pending_events_.push_back(std::move(gap));
            gaps = true;
        }
    }
    if (gaps) first_pending_at_ = config_.now();
}

void Shipper::tick() {
    const auto now = config_.now();
    // Whole seconds are compared and fractions are cut off: 1999 ms counts as 1 and waits, 2000 ms
    // counts as 2 and flushes.
    const bool old_enough =
        first_pending_at_ && std::chrono::duration_cast<std::chrono::seconds>(now - *first_pending_at_).count() > 1;
    if (pending_events_.size() >= kBatchEvents || old_enough || run_pending_) {
        run_pending_ = false;
        flush_to_spool();
    }
    if (now >= heartbeat_due_at_) {
        heartbeat_due_at_ = now + kHeartbeatEvery;
        if (config_.heartbeat) config_.heartbeat();
    }
    // The clock is read again because the flush and the heartbeat may have taken time.
    if (config_.now() >= pass_.ship_due_at) ship_spool(pass_, config_.spool, *poster_, config_.hooks);
}

void Shipper::finish() {
    // Streamed text still buffered goes out with the last batch.
    take_envelopes(coalescer_.flush_all());
    flush_to_spool();
    // This last attempt ignores the retry time but still respects a pause. Files that do not get
    // through stay in the spool.
    ship_spool(pass_, config_.spool, *poster_, config_.hooks);
}

void Shipper::run(ShipChannel& queue) {
    if (!open_spool()) {
        // Disabled: drain and discard until every sender is gone.
        while (!std::holds_alternative<ShipChannel::Closed>(queue.receive_for(std::chrono::hours(1)))) {}
        return;
    }
    while (true) {
        // A wait that runs out brings no item but still leads to tick, so the timers work while
        // the queue is quiet.
        auto got = queue.receive_for(kWait);
        if (std::holds_alternative<ShipChannel::Closed>(got)) {
            finish();
            return;
        }
        if (auto* item = std::get_if<ShipItem>(&got)) handle(std::move(*item));
        tick();
    }
}

}  // namespace quorvane::vizede
