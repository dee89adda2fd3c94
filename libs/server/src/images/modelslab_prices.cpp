/*
 * Keeps the prices of ModelsLab models in memory, backed by a JSON cache file, and renews them in
 * the background. Readers share one constant set held in a slot, which is filled from the file on
 * first use. modelslab_prices_for compares that set with the models in use and, when it is a day
 * old or lacks an id, starts a refresh on the blocking pool unless one is already running. A
 * refresh writes the file first and replaces the set in the slot afterwards. modelslab_price_rules
 * hands out a copy whose resolution keys carry the model's own names.
 */
#include "quorvane/server/images/modelslab_prices.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <shared_mutex>

#include "image_files.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/siray_schema.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kFileName = "modelslab-prices.json";

auto log() { return base::logger("quorvane_server::images"); }

// The lock guards the kept pointer, not the set behind it: a set is never changed once stored, so
// a reader can go on using its copy of the pointer after a refresh swaps in another.
struct Slot {
    std::shared_mutex lock;
    std::shared_ptr<const ModelsLabPrices> kept;
    std::atomic<bool> refreshing{false};
};

Slot& slot() {
    // Allocated once and never deleted, so a refresh still running on a pool thread at exit does
    // not find it destroyed.
    static Slot* s = new Slot();
    return *s;
}

// Strict about the whole file: one price without a numeric usd rejects every price in it. kind and
// rules are optional and keep their defaults when absent.
Result<ModelsLabPrices> parse_prices(std::string_view text) {
    Json value = QV_TRY(base::parse_json(text));
    auto bad = [](std::string what) { return std::unexpected(Error(Error::Kind::Parse, std::move(what))); };
    if (!value.is_object()) return bad("expected an object");
    ModelsLabPrices set;
    auto fetched = value.find("fetched_at");
    // The JSON parser marks only non-negative integers as unsigned, so -5 and 1.5 are both refused
    // here.
    if (fetched == value.end() || !fetched->is_number_unsigned()) return bad("missing field `fetched_at`");
    set.fetched_at = fetched->get<std::uint64_t>();
    auto prices = value.find("prices");
    if (prices == value.end() || !prices->is_object()) return bad("missing field `prices`");
    for (auto it = prices->begin(); it != prices->end(); ++it) {
        if (!it->is_object()) return bad("a price is not an object");
        auto usd = it->find("usd");
        if (usd == it->end() || !usd->is_number()) return bad("missing field `usd`");
        ModelsLabPrice price;
        price.usd = usd->get<double>();
        if (auto kind = it->find("kind"); kind != it->end() && kind->is_string()) price.kind = kind->get<std::string>();
        if (auto rules = it->find("rules"); rules != it->end()) price.rules = *rules;
        set.prices[it.key()] = std::move(price);
    }
    return set;
}

std::shared_ptr<const ModelsLabPrices> read_file_set() {
    auto set = images::read_cache_file(kFileName, "ModelsLab prices", parse_prices);
    // An unreadable or absent file gives an empty set instead of a null pointer, so callers can
    // use the result without a check.
    return std::make_shared<const ModelsLabPrices>(set ? std::move(*set) : ModelsLabPrices{});
}

Status write_modelslab_prices(const ModelsLabPrices& set) {
    auto path = QV_TRY(images::catalog_file(kFileName));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["fetched_at"] = set.fetched_at;
    nlohmann::ordered_json prices = nlohmann::ordered_json::object();
    for (const auto& [id, price] : set.prices) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["usd"] = std::isfinite(price.usd) ? nlohmann::ordered_json(price.usd) : nlohmann::ordered_json();
        item["kind"] = price.kind;
        item["rules"] = price.rules;
        prices[id] = std::move(item);
    }
    out["prices"] = std::move(prices);
    // With the replace handler, invalid UTF-8 in a vendor string is written as a replacement
    // character; the default handler would throw.
    return images::save_cache_file(path, out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Asks for one id at a time. A transport error gives up the whole pass, including prices already
// read in it, while an answer without a usable price skips just that id.
void fetch_modelslab_prices(const std::string& key, const std::vector<std::string>& ids) {
    auto base_url = image_vendor_base(ImageVendor::ModelsLab);
    if (!base_url) {
        log()->warn("ModelsLab's model detail is unreachable: {}", base_url.error().message);
        return;
    }
    ModelsLabPrices next;
    // Starts from the prices already known, so an id that is skipped keeps its older price.
    // load_modelslab_prices takes the slot's lock itself and must not be called while that lock is
    // held.
    next.prices = load_modelslab_prices()->prices;
    std::size_t count = 0;
    for (const auto& id : ids) {
        auto request = net::ClientRequest::get(*base_url + "/api/v6/model-search/" + id);
        request.headers.set("key", key);
        auto answer = image_http_client().send(request);
        if (!answer) {
            log()->warn("ModelsLab's model detail is unreachable: {}", answer.error().message);
            return;
        }
        auto detail = base::parse_json(answer->body);
        if (!detail) continue;
        auto price = modelslab_price_from_detail(*detail);
        if (!price) continue;
        next.prices[id] = std::move(*price);
        ++count;
    }
    // Without one new price the old fetched_at stays, so the set is not made to look fresh.
    if (count == 0) {
        log()->warn("ModelsLab's model detail answered no price");
        return;
    }
    next.fetched_at = unix_seconds_now();
    // The slot is updated only after the file is written; when writing fails, memory keeps the
    // older set as well.
    if (auto written = write_modelslab_prices(next); !written) {
        log()->warn("Keep ModelsLab's prices: {}", written.error().message);
        return;
    }
    std::unique_lock guard(slot().lock);
    slot().kept = std::make_shared<const ModelsLabPrices>(std::move(next));
}

}  // namespace

std::shared_ptr<const ModelsLabPrices> load_modelslab_prices() {
    {
        std::shared_lock guard(slot().lock);
        if (slot().kept) return slot().kept;
    }
    // The file is read with no lock held, so other readers are not blocked by disk access. An
    // empty set is kept too, which means a missing file is not looked for again on the next call.
    auto set = read_file_set();
    std::unique_lock guard(slot().lock);
    slot().kept = set;
    return set;
}

std::optional<ModelsLabPrice> modelslab_price_from_detail(const nlohmann::json& detail) {
    if (!detail.is_object()) return std::nullopt;
    auto data = detail.find("data");
    if (data == detail.end() || !data->is_object()) return std::nullopt;
    auto price_text = data->find("model_price");
    // The price has to come as text for parse_usd_price; a bare JSON number counts as no price.
    if (price_text == data->end() || !price_text->is_string()) return std::nullopt;
    auto usd = parse_usd_price(price_text->get<std::string>());
    if (!usd) return std::nullopt;
    ModelsLabPrice price;
    price.usd = *usd;
    if (auto kind = data->find("model_price_type"); kind != data->end() && kind->is_string())
        price.kind = kind->get<std::string>();
    const auto pointer = Json::json_pointer("/price_rules/multipliers");
    if (data->contains(pointer)) price.rules = data->at(pointer);
    return price;
}

// Returns without waiting for the refresh, so new prices are seen by a later load_modelslab_prices
// call. A missing or blank key does nothing.
void modelslab_prices_for(const std::optional<std::string>& key, const std::vector<const ImageModel*>& added) {
    if (!key || base::trim_unicode_whitespace(*key).empty()) return;
    // A set, so a model that is both built in and added is asked for once.
    std::set<std::string> ids;
    auto collect = [&](const ImageModel& model) {
        if (model.backend.vendor == ImageVendor::ModelsLab && model.backend.modelslab_api != ModelsLabApi::RealtimeV6)
            ids.insert(model.vendor_model_id);
    };
    for (const auto& model : builtin_image_models()) collect(model);
    for (const auto* model : added) collect(*model);
    auto set = load_modelslab_prices();
    const std::uint64_t now = unix_seconds_now();
    // These are unsigned, so a stored time ahead of the clock must not be subtracted: fetched_at
    // 1000 with now 900 gives age 0 and counts as fresh.
    const std::uint64_t age = now > set->fetched_at ? now - set->fetched_at : 0;
    const bool fresh = age < 86400;
    const bool complete =
        std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return set->prices.contains(id); });
    if (fresh && complete) return;
    // exchange returns the earlier value, so of several callers arriving together only the one
    // that turns false into true goes on.
    if (slot().refreshing.exchange(true)) return;
    // The key and ids are copied into the task because it can outlive this call and its arguments.
    net::spawn_blocking([key = *key, ids = std::vector<std::string>(ids.begin(), ids.end())] {
        try {
            fetch_modelslab_prices(key, ids);
        } catch (const std::exception& error) {
            log()->warn("Task join error: {}", error.what());
        }
        // Reached after a caught exception too; if the flag stayed set, no later refresh could
        // start.
        slot().refreshing = false;
    });
}

std::optional<ModelsLabPrice> modelslab_price_rules(const ImageModel& model) {
    if (model.backend.vendor != ImageVendor::ModelsLab) return std::nullopt;
    auto set = load_modelslab_prices();
    auto found = set->prices.find(model.vendor_model_id);
    if (found == set->prices.end()) return std::nullopt;
    // A copy, because the kept set is shared and the keys are renamed for this one model only.
    ModelsLabPrice price = found->second;
    const auto pointer = Json::json_pointer("/resolution/values");
    if (price.rules.is_object() && price.rules.contains(pointer) && price.rules.at(pointer).is_object()) {
        const Json& values = price.rules.at(pointer);
        Json keyed = Json::object();
        // Keys arrive in sorted order, so a later duplicate (the one that sorts last) wins.
        for (auto it = values.begin(); it != values.end(); ++it) {
            // The vendor's spelling is looked up first among vendor_sizes, then among the model's
            // resolutions, ignoring ASCII case. With a pair {"1K", "1024px"}, the key " 1024PX "
            // is trimmed, matches the second half and becomes "1K". A key that matches nothing
            // stays under its trimmed form.
            const std::string key(base::trim_unicode_whitespace(it.key()));
            std::string name = key;
            auto pair = std::find_if(model.vendor_sizes.begin(), model.vendor_sizes.end(),
                                     [&](const TextPair& p) { return base::iequals_ascii(p.second, key); });
            if (pair != model.vendor_sizes.end()) {
                name = pair->first;
            } else {
                auto own = std::find_if(model.resolutions.begin(), model.resolutions.end(),
                                        [&](const std::string& r) { return base::iequals_ascii(r, key); });
                if (own != model.resolutions.end()) name = *own;
            }
            keyed[name] = *it;
        }
        // values refers into price.rules, so the renamed object is built apart and put in place
        // only after the loop has finished.
        price.rules.at(pointer) = std::move(keyed);
    }
    return price;
}

}  // namespace quorvane::server
