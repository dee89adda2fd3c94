/*
 * Uploads batches and turns the server's answer into one of four outcomes, which ship_spool uses
 * to decide what happens to the spooled file. Shipped and rejected batches are removed, while a
 * dead token or an unavailable server ends the pass and leaves the file for later. The pass state
 * carries the pause, the next due time and the retry delay from one pass to the next. ship_spool
 * sets the due time but does not check it; that is the caller's part.
 */
#include "quorvane/vizede/shipper/uplink.hpp"

#include <algorithm>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/vizede/shipper/redact_rules.hpp"
#include "quorvane/vizede/shipper/spool.hpp"

namespace quorvane::vizede {

namespace stdfs = std::filesystem;
using nlohmann::json;

namespace {

net::ClientOptions uplink_options() {
    net::ClientOptions options;
    options.user_agent = "quorvane-vizede";
    // The token travels in a header: never follow a redirect elsewhere.
    options.follow_redirects = false;
    // The upload blocks the thread that calls it, so this also bounds how long one batch can hold
    // up the shipper's loop.
    options.timeouts.total = std::chrono::seconds(10);
    return options;
}

// Dumping a string element puts quotes around it, which are stripped here; numbers come out as
// they are. This lets names and indexes be joined into one path.
std::string loc_text(const json& element) {
    std::string text = element.dump(-1, ' ', false, json::error_handler_t::replace);
    while (!text.empty() && text.front() == '"') text.erase(text.begin());
    while (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

}  // namespace

// Values come out in order of first appearance. Elements that are not objects or lack a string
// under the key are skipped, and a value that is not an array gives an empty list.
std::vector<std::string> distinct_field_values(const json& value, const std::string& key) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& element : value) {
        if (!element.is_object()) continue;
        auto it = element.find(key);
        if (it == element.end() || !it->is_string()) continue;
        const auto& text = it->get_ref<const std::string&>();
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    return out;
}

// Turns a list of validation errors into one line. An item with loc ["body","runs",0,"id"] and msg
// "field required" becomes body.runs.0.id: field required, and several items are joined with
// semicolons. Other bodies are quoted, cut to 500 characters.
std::string rejection_details(const std::string& body) {
    // A body that is not JSON becomes null here and so falls through to the plain quote at the
    // end.
    const json parsed = base::parse_json(body).value_or(json());
    if (parsed.is_object()) {
        auto detail = parsed.find("detail");
        if (detail != parsed.end() && detail->is_array() && !detail->empty()) {
            std::string joined;
            for (const auto& item : *detail) {
                std::string text;
                if (item.is_object()) {
                    auto loc = item.find("loc");
                    if (loc != item.end() && loc->is_array()) {
                        for (std::size_t i = 0; i < loc->size(); ++i) {
                            if (i > 0) text += ".";
                            text += loc_text((*loc)[i]);
                        }
                    }
                    auto msg = item.find("msg");
                    text += ": " + ((msg != item.end() && msg->is_string()) ? msg->get<std::string>() : "?");
                } else {
                    text = ": ?";
                }
                if (!joined.empty()) joined += "; ";
                joined += text;
            }
            return joined;
        }
    }
    return std::string(base::truncate_chars(body, 500));
}

Uplink::Uplink(stdfs::path token_path, std::function<void(const json&)> on_answer, std::string ingest_url)
    : token_path_(std::move(token_path)),
      on_answer_(std::move(on_answer)),
      ingest_url_(ingest_url.empty() ? core::api_url("/api/v1/tasks/ingest") : std::move(ingest_url)),
      client_(std::make_unique<net::HttpClient>(uplink_options())) {}

Uplink::~Uplink() = default;

ShipOutcome Uplink::ship_batch(const json& batch) {
    // The token is read anew for each batch, so a replaced file takes effect without a restart. A
    // missing file counts as unavailable, which keeps the batch.
    auto token = base::read_file(token_path_);
    if (!token) {
        return {ShipOutcome::Kind::Unavailable,
                "no " + std::string(kAccountTokenPrefix) + " token: " + token.error().message};
    }
    net::ClientRequest request;
    request.method = "POST";
    request.url = ingest_url_;
    // Token files often end in a line break, which must not get into the header value.
    request.headers.set("Authorization", "Bearer " + std::string(base::trim_unicode_whitespace(*token)));
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.body = batch.dump(-1, ' ', false, json::error_handler_t::replace);
    auto answer = client_->send(request);
    if (!answer) return {ShipOutcome::Kind::Unavailable, answer.error().message};
    const int status = answer->status;
    if (status >= 200 && status <= 299) {
        // The answer's body is optional: a success that is not JSON still counts as shipped, only
        // the callback is left out.
        if (const auto value = base::parse_json(answer->body); value && on_answer_) on_answer_(*value);
        return {ShipOutcome::Kind::Shipped, {}};
    }
    if (status == 401) return {ShipOutcome::Kind::TokenDead, {}};
    if (status == 422) return {ShipOutcome::Kind::Rejected, "422 unprocessable: " + rejection_details(answer->body)};
    // Everything else ends here, such as a 500 or a redirect that was not followed, and the batch
    // is tried again later.
    return {ShipOutcome::Kind::Unavailable, "HTTP " + std::to_string(status)};
}

// Goes through the spool from oldest to newest and sends each file as one batch. It stops at the
// first outcome that would hit the next file too, so later batches do not overtake the one that
// failed.
void ship_spool(ShipPassState& state, const stdfs::path& spool, BatchPoster& poster, const ShipPassHooks& hooks) {
    if (state.shipping_paused) return;
    for (const auto& file : list_spool(spool)) {
        std::error_code ec;
        auto text = base::read_file(file);
        // A file that can't be read or parsed is removed, since keeping it would only repeat the
        // failure on every pass.
        if (!text || !base::is_valid_utf8(*text)) {
            stdfs::remove(file, ec);
            continue;
        }
        auto read = base::parse_json(*text);
        if (!read) {
            stdfs::remove(file, ec);
            continue;
        }
        json batch = std::move(*read);
        ShipOutcome outcome = poster.ship_batch(batch);
        switch (outcome.kind) {
            case ShipOutcome::Kind::Shipped: {
                stdfs::remove(file, ec);
                state.retry_delay = std::chrono::seconds(1);
                // The exchange returns the old value, so door_up is called only on the change from
                // down to up and not after every batch.
                if (hooks.door_alive != nullptr && !hooks.door_alive->exchange(true) && hooks.door_up) hooks.door_up();
                if (hooks.broadcast) {
                    const json none = json::array();
                    auto runs =
                        distinct_field_values(batch.is_object() && batch.contains("runs") ? batch["runs"] : none, "id");
                    auto events = distinct_field_values(
                        batch.is_object() && batch.contains("events") ? batch["events"] : none, "run_id");
                    // Listeners get the ids of the runs touched, each once, and no message is sent
                    // when the list is empty.
                    if (!runs.empty()) hooks.broadcast(json{{"run_ids", runs}, {"type", "runs_recorded"}}.dump());
                    if (!events.empty()) hooks.broadcast(json{{"run_ids", events}, {"type", "events_recorded"}}.dump());
                }
                break;
            }
            case ShipOutcome::Kind::TokenDead:
                // The file stays, and later passes return at once until the flag is cleared, which
                // the shipper does when it hears of a new token.
                state.shipping_paused = true;
                if (hooks.log) {
                    hooks.log(
                        "shipper: the server declared the account token dead (401) \xe2\x80\x94 shipping is paused "
                        "while runs keep spooling; re-mint the " +
                        std::string(kAccountTokenPrefix) + " token at ~/.quorvane/tasks/token to resume");
                }
                return;
            case ShipOutcome::Kind::Rejected:
                if (hooks.log)
                    hooks.log("shipper: batch rejected as poison (422): " + outcome.text + " \xe2\x80\x94 dropped");
                // The hook gets the whole batch, from which the shipper's default makes gap
                // events, so the loss is visible to the receiver.
                if (hooks.on_rejected_batch) hooks.on_rejected_batch(batch);
                stdfs::remove(file, ec);
                break;
            case ShipOutcome::Kind::Unavailable:
                // The file stays for the next pass. Whether runs may start is
                // the heartbeat's to say, not an upload's: the door flag is
                // left as it is.
                state.ship_due_at = ShipPassState::Clock::now() + state.retry_delay;
                if (hooks.log) {
                    hooks.log("shipper: door unavailable (" + outcome.text + ") \xe2\x80\x94 retry in " +
                              std::to_string(state.retry_delay.count()) + "s");
                }
                // The delay doubles after it was used for the due time and the log line, so both
                // show the same wait. Repeated failures give 1, 2, 4, 8, 16, 32 and then 60
                // seconds, until a shipped batch sets it back to 1.
                state.retry_delay = std::min(state.retry_delay * 2, std::chrono::seconds(60));
                return;
        }
    }
}

}  // namespace quorvane::vizede
