/*
 * Keeps the Siray model catalog: downloads it, saves it as a JSON cache file and serves it from a
 * shared in-memory slot. Readers take the installed catalog, or else load the file, or else
 * install an empty catalog whose fetched_at is 0. A refresh downloads, saves and then installs a
 * new immutable catalog, so readers holding the old one are undisturbed. The slot's refreshing
 * flag lets one caller claim a refresh, and whoever claims it must see that it is cleared. Callers
 * can take what is there and refresh behind it, or wait a limited time for a first download.
 */
#include "quorvane/server/images/siray_catalog.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "catalog_slot.hpp"
#include "image_files.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/openrouter_catalog.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kFileName = "siray-media.json";
// The warning at the end of wait_for_siray_catalog prints its own 20, so a new limit has to be
// changed there too.
constexpr auto kWaitLimit = 20s;

auto log() { return base::logger("quorvane_server::images"); }

// Allocated once and never deleted, so pool threads can still reach the slot while the process
// shuts down.
CatalogSlot<SirayCatalog>& slot() {
    static auto* s = new CatalogSlot<SirayCatalog>();
    return *s;
}

std::shared_ptr<const SirayCatalog> installed() { return slot().installed(); }

// One model of the catalog answer, and the answer, before the kept models are picked.
struct RawEntry {
    std::string model_name;
    std::string name;
    std::string out_price;
    std::optional<std::string> model_extend_info;
};

struct RawCatalog {
    std::vector<RawEntry> data;
};

// Declared here because the RawCatalog form below names it as a template argument. Its body has to
// wait until the RawEntry form exists, since it reads records through that form.
Result<std::vector<RawEntry>> read_raw_entries(const Json& object, std::string_view key);

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// The forms specialize a template of quorvane::base::form, which is why the server namespace is
// closed around them and reopened afterwards.
template <>
struct RecordForm<server::RawEntry> {
    static constexpr std::string_view expecting = "struct RawEntry";
    static constexpr std::array fields{
        field<&server::RawEntry::model_name>("model_name", Req),
        field<&server::RawEntry::name>("name", Opt),
        field<&server::RawEntry::out_price>("out_price", Opt),
        field<&server::RawEntry::model_extend_info>("model_extend_info", Opt),
    };
};

template <>
struct RecordForm<server::RawCatalog> {
    static constexpr std::string_view expecting = "struct RawCatalog";
    static constexpr std::array fields{
        field<&server::RawCatalog::data, server::read_raw_entries>("data", Opt),
    };
};

template <>
struct RecordForm<server::SirayEntry> {
    static constexpr std::string_view expecting = "struct Entry";
    static constexpr std::array fields{
        field<&server::SirayEntry::model_name>("model_name", Req),
        field<&server::SirayEntry::name>("name", Opt),
        field<&server::SirayEntry::out_price>("out_price", Opt),
        field<&server::SirayEntry::schema>("schema", Req),
    };
};

template <>
struct RecordForm<server::SirayCache> {
    static constexpr std::string_view expecting = "struct Cache";
    static constexpr std::array fields{
        field<&server::SirayCache::fetched_at, unsigned_member<std::uint64_t>>("fetched_at", Req),
        field<&server::SirayCache::format, unsigned_member_or_zero<std::uint32_t>>("format", Def),
        field<&server::SirayCache::entries>("entries", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// The models of the catalog: none when the list is missing or null; a list
// of another type is refused without a member name of its own.
Result<std::vector<RawEntry>> read_raw_entries(const Json& object, std::string_view key) {
    std::vector<RawEntry> entries;
    const Json* data = base::present_member(object, key);
    if (!data) return entries;
    if (!data->is_array()) return std::unexpected(base::invalid_type(*data, "a sequence"));
    // One model that does not fit the form ends the whole read with its error; models are not
    // dropped one by one here.
    for (const auto& raw : *data) entries.push_back(QV_TRY(base::form::read_record_object<RawEntry>(raw)));
    return entries;
}

using Cache = SirayCache;

Result<Cache> parse_cache(std::string_view text) {
    Json value = QV_TRY(base::parse_json_checked(text));
    return base::form::read_record_object<Cache>(value);
}

std::string cache_text(const Cache& cache) {
    // Compact output. The replace handler swaps invalid UTF-8 for the replacement character, where
    // the default handler would throw and lose the save over one bad vendor string.
    return base::form::to_ordered_json(cache).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Status save_siray_catalog(const Cache& cache) {
    auto path = QV_TRY(images::catalog_file(kFileName));
    return images::save_cache_file(path, cache_text(cache));
}

// An empty result is installed as well, so later calls find it in the slot and do not try the file
// again. Its fetched_at of 0 is what wait_for_siray_catalog takes to mean that nothing has been
// downloaded yet.
std::shared_ptr<const SirayCatalog> read_installed_or_file() {
    if (auto current = installed()) return current;
    auto cache = images::read_cache_file(kFileName, "Siray catalog", parse_cache);
    return cache ? install_siray_catalog(cache->fetched_at, cache->format, cache->entries)
                 : install_siray_catalog(0, 0, {});
}

// Downloads the list; the warning sentence on failure.
Result<std::vector<SirayEntry>> download() {
    auto base_url = siray_catalog_base();
    if (!base_url)
        return std::unexpected(base_url.error().wrapped("Siray's catalog is unreachable: " + base_url.error().message));
    auto answer = image_http_client().send(net::ClientRequest::get(*base_url + "/api/model-verse/models"));
    if (!answer) return fail(Error::Kind::Unreachable, "Siray's catalog is unreachable: " + answer.error().message);
    if (!answer->ok())
        return fail(Error(Error::Kind::Upstream, "Siray's catalog answered " + status_text(answer->status))
                        .coded(answer->status));
    auto entries = read_siray_catalog_answer(answer->body);
    if (!entries)
        return std::unexpected(
            entries.error().wrapped("Siray's catalog: unexpected shape: " + entries.error().message));
    // An empty list counts as a failure, so that run_refresh stops before it overwrites a good
    // cache file and catalog with nothing.
    if (entries->empty()) return fail(Error::Kind::Upstream, "Siray's catalog listed no picture or video model");
    return std::move(*entries);
}

// One refresh: download, save, install. `keep_going` is asked just before
// the install (a refresh the route gave up on installs nothing). The
// warning sentence when it stopped early.
std::optional<std::string> run_refresh(const std::function<bool()>& keep_going) {
    auto entries = download();
    if (!entries) return entries.error().message;
    Cache cache{unix_seconds_now(), images::kCatalogFormat, std::move(*entries)};
    // Saving comes first: a failed save ends the refresh without an install, while a refresh that
    // was given up on still leaves its file behind.
    if (auto saved = save_siray_catalog(cache); !saved) return "Keep Siray's catalog: " + saved.error().message;
    if (keep_going()) install_siray_catalog(cache.fetched_at, cache.format, cache.entries);
    return std::nullopt;
}

// The caller must already have set refreshing to true; the task clears it when the refresh ends,
// whether or not it worked.
void start_background_refresh() {
    net::spawn_blocking([] {
        try {
            if (auto message = run_refresh([] { return true; })) log()->warn("{}", *message);
        } catch (const std::exception& error) {
            log()->warn("Task join error: {}", error.what());
        }
        slot().refreshing = false;
    });
}

}  // namespace

Result<SirayCache> read_siray_cache(std::string_view text) { return parse_cache(text); }

std::string siray_cache_text(const SirayCache& cache) { return cache_text(cache); }

// A body of the wrong shape is an error, but a model without a usable schema is just left out: no
// extend info, text that is not a JSON object, or a title other than the two below. The result can
// therefore be empty without being an error.
Result<std::vector<SirayEntry>> read_siray_catalog_answer(std::string_view body) {
    Json value = QV_TRY(base::parse_json_checked(body));
    auto catalog = QV_TRY(base::form::read_record_object<RawCatalog>(value));
    std::vector<SirayEntry> kept;
    for (auto& raw : catalog.data) {
        if (!raw.model_extend_info) continue;
        // The schema arrives as JSON text inside a JSON string, so it needs a second parse.
        auto schema = base::parse_json_checked(*raw.model_extend_info);
        if (!schema || !schema->is_object()) continue;
        auto title = schema->find("title");
        if (title == schema->end() || !title->is_string()) continue;
        const auto& text = title->get_ref<const std::string&>();
        if (text != "Image Generation Request" && text != "Video Generation Request") continue;
        // text refers into the schema that is moved here, so it must not be used after this point.
        kept.push_back(
            SirayEntry{std::move(raw.model_name), std::move(raw.name), std::move(raw.out_price), std::move(*schema)});
    }
    return kept;
}

// Builds a complete catalog from the entries and then publishes it. Schemas that cannot be
// translated are logged at debug level and yield no row; they do not stop the install.
std::shared_ptr<const SirayCatalog> install_siray_catalog(std::uint64_t fetched_at, std::uint32_t format,
                                                          const std::vector<SirayEntry>& entries) {
    auto translation = parse_siray_model_schema(entries);
    if (!translation.refusals.empty()) {
        std::string list;
        for (const auto& [name, reason] : translation.refusals) {
            if (!list.empty()) list += "; ";
            list += name + " (" + reason + ")";
        }
        log()->debug("Siray catalog: {} schemas made no row: {}", translation.refusals.size(),
                     base::escape_control_chars(list));
    }
    auto catalog = std::make_shared<SirayCatalog>();
    catalog->fetched_at = fetched_at;
    catalog->format = format;
    for (const auto& entry : entries) {
        if (!entry.schema.is_object()) continue;
        auto title = entry.schema.find("title");
        // Video entries get no price here. Comparing the JSON value directly also rules out a
        // title that is not a string.
        if (title == entry.schema.end() || *title != "Image Generation Request") continue;
        // A price that does not parse leaves no entry, so lookups report it as unknown rather than
        // as zero. If a model name occurs twice, the last readable price stays.
        if (auto price = parse_usd_price(entry.out_price)) catalog->prices[entry.model_name] = *price;
    }
    // The catalog stores the address of the interned model, not of the row, which is gone when
    // this function returns. The interned models must therefore outlive the catalogs that point to
    // them.
    for (const auto& row : translation.rows) catalog->models.push_back(&intern_siray_model(row));
    // Made const before it is published. Readers share this object, so a change means installing a
    // new catalog, not editing this one.
    std::shared_ptr<const SirayCatalog> made = catalog;
    slot().install(made);
    return made;
}

std::shared_ptr<const SirayCatalog> load_siray_catalog() { return read_installed_or_file(); }

// Returns the current catalog at once, even when it is stale; the refreshed one is seen by later
// calls.
std::shared_ptr<const SirayCatalog> siray_catalog_with_refresh(bool allow_refresh) {
    auto catalog = load_siray_catalog();
    // Staleness has to be tested first, because exchange claims the flag: claiming it without
    // starting a refresh would leave it set. Exchange returns the old value, so of several callers
    // at once just the one that gets false starts the task.
    if (images::catalog_is_stale(catalog->format, catalog->fetched_at, unix_seconds_now(), allow_refresh) &&
        !slot().refreshing.exchange(true))
        start_background_refresh();
    return catalog;
}

std::vector<const ImageModel*> siray_catalog_models() { return load_siray_catalog()->models; }

// Looks up a price by the vendor's model id; nullopt when the model is unknown, is a video model
// or had no readable price.
std::optional<double> siray_catalog_entry(std::string_view vendor_model_id) {
    auto catalog = load_siray_catalog();
    auto found = catalog->prices.find(vendor_model_id);
    if (found == catalog->prices.end()) return std::nullopt;
    return found->second;
}

void wait_for_siray_catalog(bool want) {
    if (!want) return;
    // Any catalog that was ever downloaded is good enough to go on with, however old, so the
    // refresh is left to run in the background.
    if (load_siray_catalog()->fetched_at != 0) {
        siray_catalog_with_refresh(true);
        return;
    }
    // Set before the branch, so the wait has the same limit whether this call starts the refresh
    // or joins one already running.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    if (!slot().refreshing.exchange(true)) {
        // The refresh runs on a pool thread so that the wait can give up on it.
        struct Run {
            std::mutex lock;
            std::condition_variable ended;
            bool done = false;
            bool abandoned = false;
        };
        // Shared with the task, which may still be running after this function has given up and
        // returned.
        auto run = std::make_shared<Run>();
        net::spawn_blocking([run] {
            std::optional<std::string> message;
            try {
                message = run_refresh([&] {
                    std::lock_guard guard(run->lock);
                    return !run->abandoned;
                });
            } catch (const std::exception& error) {
                message = std::string("Task join error: ") + error.what();
            }
            std::lock_guard guard(run->lock);
            // The waiter has already cleared refreshing and another refresh may have claimed it
            // since, so an abandoned task must leave the flag alone.
            if (run->abandoned) return;
            if (message) log()->warn("{}", *message);
            // Also set after a failed download: done means ended, not succeeded, and the caller
            // then goes on with the empty catalog.
            run->done = true;
            slot().refreshing = false;
            run->ended.notify_all();
        });
        std::unique_lock guard(run->lock);
        // The predicate guards against spurious wakeups and against a task that ended before the
        // wait began. On a timeout the lock is held again, so abandoned is set under it.
        if (run->ended.wait_until(guard, deadline, [&] { return run->done; })) return;
        run->abandoned = true;
        slot().refreshing = false;
    } else {
        // Another caller owns this refresh and there is no Run to wait on, so the flag is polled,
        // about 100 times at most (20 s in steps of 200 ms).
        while (slot().refreshing) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(200ms);
        }
        // Tells a refresh that ended from a deadline that passed; in the first case there is
        // nothing to warn about.
        if (!slot().refreshing) return;
    }
    log()->warn("Siray's catalog took over {} s; its rows come on the next read", 20);
}

void refresh_image_catalogs(bool siray_want, bool openrouter_want) {
    if (!siray_want) {
        wait_for_openrouter_catalog(openrouter_want);
        return;
    }
    // The Siray wait gets its own thread so that the two waits overlap and the total is about the
    // longer one, not the sum. wait() does not rethrow an exception from that thread, as get()
    // would.
    auto siray = std::async(std::launch::async, [] { wait_for_siray_catalog(true); });
    wait_for_openrouter_catalog(openrouter_want);
    siray.wait();
}

}  // namespace quorvane::server
