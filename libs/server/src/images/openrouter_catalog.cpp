/*
 * Turns OpenRouter's list of image models into ImageModel rows and keeps them as one shared
 * catalog, in memory and in a cache file. Readers go through load_openrouter_catalog, which fills
 * the slot from the cache file, or with an empty catalog, when nothing is installed yet. A stale
 * catalog starts one background refresh: it fetches the list, installs it with the endpoint
 * records already known, asks the models' endpoints for provider counts and prices, then saves and
 * installs again. An installed catalog is const and is replaced as a whole, while the rows it
 * points to are interned and outlive it.
 */
#include "quorvane/server/images/openrouter_catalog.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <variant>

#include "catalog_slot.hpp"
#include "image_files.hpp"
#include "vendor_text.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/providers/added_image_models.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kFileName = "openrouter-images.json";
constexpr std::string_view kListPath = "/api/v1/images/models";
// Upper bound on the threads fetch_served starts, and so on its open requests.
constexpr std::size_t kEndpointRequestsAtOnce = 8;

auto log() { return base::logger("quorvane_server::images"); }

// The slot is allocated once and never freed, so a refresh still running on another thread while
// statics are destroyed does not reach a dead object. It holds the installed catalog and the
// refreshing flag.
CatalogSlot<OpenRouterCatalog>& slot() {
    static auto* s = new CatalogSlot<OpenRouterCatalog>();
    return *s;
}

std::shared_ptr<const OpenRouterCatalog> installed() { return slot().installed(); }

// Splits at the first slash and checks both halves: an id without a slash fails, and so does one
// with a half that is_model_id refuses. The id becomes part of a row id, and fetch_served puts it
// into a URL path as it stands, so both uses depend on this check.
bool catalog_id_ok(std::string_view id) {
    const auto slash = id.find('/');
    return slash != std::string_view::npos && is_model_id(id.substr(0, slash)) && is_model_id(id.substr(slash + 1));
}

// Null stands for a missing parameter and for one that is not an object, so callers need a single
// test. The pointer leads into parameters and is valid only as long as that object is alive and
// unchanged.
const Json* parameter(const Json& parameters, std::string_view name) {
    auto found = parameters.find(std::string(name));
    return found == parameters.end() || !found->is_object() ? nullptr : &*found;
}

// Keeps the listed order and skips values that have no scalar text. A missing parameter and one
// without a values array both give an empty list, which callers read as "nothing declared".
std::vector<std::string> value_texts(const Json& parameters, std::string_view name) {
    std::vector<std::string> out;
    const Json* p = parameter(parameters, name);
    if (!p) return out;
    auto values = p->find("values");
    if (values == p->end() || !values->is_array()) return out;
    for (const auto& value : *values)
        if (auto text = images::json_scalar_text(value)) out.push_back(*text);
    return out;
}

// Clamps instead of failing, because casting an out-of-range double to an integer is undefined.
// Negative numbers and NaN give 0, 2.9 gives 2, and anything from 2^64 up gives the largest count.
std::uint64_t to_count(const Json& number) {
    const double value = number.get<double>();
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    // Read as an integer directly, because a double rounds whole numbers above 2^53.
    if (number.is_number_unsigned()) return number.get<std::uint64_t>();
    return static_cast<std::uint64_t>(value);
}

// Gives a size label a number to sort by: "512" is 512, "1K" is 1000 and "1.5k" is 1500. Labels
// that are not wholly a number, such as "auto" or "1024x1024", give nothing. The value only orders
// the labels; the text itself is what gets sent.
std::optional<std::uint64_t> size_label_value(std::string_view text) {
    std::string lower = base::ascii_lower(text);
    double factor = 1;
    if (lower.ends_with('k')) {
        lower.pop_back();
        factor = 1000;
    }
    if (lower.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(lower.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end must be the end of the text;
    // otherwise "1024x1024" would count as 1024.
    if (end != lower.c_str() + lower.size()) return std::nullopt;
    const double size = value * factor;
    if (!std::isfinite(size) || size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::min(std::round(size), 4294967295.0));
}

// Wording for a known parameter key. extras_of falls back to a label derived from the key when the
// table has no entry, and then leaves the hint unset.
struct FixedLabel {
    std::string_view key;
    std::string_view label;
    std::string_view hint;
};

constexpr FixedLabel kLabels[] = {
    {"n", "Outputs", "The most pictures to make. The maker may return fewer."},
    {"quality", "Quality", ""},
    {"background", "Background", "Transparent needs an output format with alpha: PNG or WebP."},
    {"output_format", "Output format", ""},
    {"output_compression", "Compression", "For JPEG or WebP output. A maker may refuse it with another format."},
};

// Parameters that never become an extra setting. rows_of reads seed, resolution, aspect_ratio and
// input_references into fields of the row, so listing them here keeps them from being offered
// twice.
constexpr std::string_view kNotExtras[] = {"seed",
                                           "size",
                                           "resolution",
                                           "moderation",
                                           "aspect_ratio",
                                           "input_references",
                                           "safety_tolerance",
                                           "frame_duration_ms",
                                           "frame_count"};

// Builds the optional settings of a model from its declared parameters. Keys are sorted first, so
// the order does not depend on how the answer lists them; choices come before numbers. A parameter
// that cannot be offered is skipped without failing the model.
std::vector<ExtraSetting> extras_of(const Json& parameters) {
    std::vector<std::string> keys;
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        if (std::find(std::begin(kNotExtras), std::end(kNotExtras), it.key()) == std::end(kNotExtras))
            keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<ExtraSetting> choices, numbers;
    for (const auto& key : keys) {
        const Json* p = parameter(parameters, key);
        if (!p) continue;
        auto type = p->find("type");
        if (type == p->end() || !type->is_string()) continue;
        ExtraSetting setting;
        setting.key = key;
        if (*type == "range") {
            auto lo = p->find("min");
            auto hi = p->find("max");
            if (lo == p->end() || hi == p->end() || !lo->is_number() || !hi->is_number()) continue;
            const double min = lo->get<double>(), max = hi->get<double>();
            // A range needs two different ends: 1 to 1 leaves nothing to choose and makes no
            // setting.
            if (!(min < max)) continue;
            setting.kind = ExtraSetting::Kind::Number;
            setting.min = min;
            setting.max = max;
            // Whole ends mark a whole-number setting: 0 to 100 does, 0 to 2.5 does not.
            setting.integer = std::floor(min) == min && std::floor(max) == max;
            // The picture count starts at the low end of its range; other numbers get no default
            // here.
            if (key == "n") setting.number_default = min;
        } else if (*type == "enum") {
            auto values = p->find("values");
            if (values == p->end() || !values->is_array()) continue;
            bool usable = true, numeric = true;
            for (const auto& value : *values) {
                auto text = images::json_scalar_text(value);
                // One value without a scalar text drops the whole setting, rather than offering
                // part of a list that was not understood.
                if (!text) {
                    usable = false;
                    break;
                }
                // Stays true only while each value so far is a JSON number. It is updated before
                // the format filter below, so a format that is filtered out still counts.
                numeric = numeric && value.is_number();
                // Only the formats the gallery keeps are offered; rows_of refuses a model that has
                // none of them.
                if (key == "output_format" && *text != "png" && *text != "jpeg" && *text != "webp") continue;
                setting.options.push_back(*text);
            }
            // Needs two options after filtering: output_format with "png" and "svg" keeps only
            // "png" and so makes no setting.
            if (!usable || setting.options.size() < 2) continue;
            setting.kind = ExtraSetting::Kind::Choice;
            setting.numeric = numeric;
            // A default is set only when the model itself lists "auto"; otherwise the choice stays
            // without one.
            if (std::find(setting.options.begin(), setting.options.end(), "auto") != setting.options.end())
                setting.choice_default = "auto";
        } else {
            continue;
        }
        auto fixed =
            std::find_if(std::begin(kLabels), std::end(kLabels), [&](const FixedLabel& l) { return l.key == key; });
        if (fixed != std::end(kLabels)) {
            setting.label = std::string(fixed->label);
            setting.hint = std::string(fixed->hint);
        } else {
            setting.label = images::setting_label_from_key(key);
        }
        (setting.kind == ExtraSetting::Kind::Choice ? choices : numbers).push_back(std::move(setting));
    }
    // The numbers were collected apart and are appended here, so each group keeps its key order.
    for (auto& n : numbers) choices.push_back(std::move(n));
    return choices;
}

// Chooses the sizing from what the model declares, and openrouter_submit sends fields by the same
// value: a ratio, a resolution, both or neither. rows_of calls it once per row, since the text and
// edit rows can differ in ratios.
ImageSizing sizing_of(const std::vector<std::string>& ratios, const std::vector<std::string>& resolutions) {
    if (!ratios.empty() && !resolutions.empty()) return ImageSizing::RatioAndVendorSize;
    if (!ratios.empty()) return ImageSizing::RatioOnly;
    if (!resolutions.empty()) return ImageSizing::VendorSizeOnly;
    return ImageSizing::VendorSized;
}

// An entry the catalog leaves out, with the reason it makes no row.
std::unexpected<Error> refused(std::string reason) { return fail(Error::Kind::Refused, std::move(reason)); }

// The rows of one entry, or the reason it makes none.
Result<std::vector<ImageModel>> rows_of(const OpenRouterEntry& entry) {
    if (!catalog_id_ok(entry.id)) return refused("its id " + entry.id + " cannot be a catalog id");
    const Json& parameters = entry.parameters;
    if (!parameters.is_object() || parameters.empty()) return refused("it lists no settings: no provider serves it");
    // An entry without a served record is merely unknown and keeps its rows; only a record that
    // counts zero endpoints refuses it.
    if (entry.served && entry.served->endpoints == 0) return refused("no provider serves it now");
    // A model that lists no formats passes. One that lists "svg" and "png" passes too, and
    // extras_of then drops "svg"; only a list without any kept format is refused.
    if (auto formats = value_texts(parameters, "output_format"); !formats.empty()) {
        const bool keepable = std::any_of(formats.begin(), formats.end(), [](const std::string& f) {
            return f == "png" || f == "jpeg" || f == "webp";
        });
        if (!keepable) {
            std::string list;
            for (const auto& f : formats) list += (list.empty() ? "" : ", ") + f;
            return refused("it makes only " + list + ", which the gallery does not keep");
        }
    }
    // The range of input pictures decides the modes. Without a usable input_references range it
    // stays 0 to 0, which gives a text row alone.
    std::uint64_t min = 0, max = 0;
    if (const Json* refs = parameter(parameters, "input_references")) {
        auto lo = refs->find("min");
        auto hi = refs->find("max");
        if (lo != refs->end() && hi != refs->end() && lo->is_number() && hi->is_number()) {
            min = to_count(*lo);
            max = to_count(*hi);
        }
    }
    // Ratios such as "16:9" are parted from the rest, because only the edit row offers values that
    // are not numeric.
    std::vector<std::string> numeric, other;
    for (auto& ratio : value_texts(parameters, "aspect_ratio"))
        (images::is_numeric_ratio(ratio) ? numeric : other).push_back(ratio);
    auto resolution_texts = value_texts(parameters, "resolution");
    std::vector<std::pair<std::optional<std::uint64_t>, std::string>> sized;
    for (auto& text : resolution_texts) sized.emplace_back(size_label_value(text), text);
    // Orders resolutions by size, with labels of no known size last: "4K", "auto", "1K", "512"
    // become "512", "1K", "4K", "auto". The sort is stable, so equal sizes and unknown labels keep
    // the order in which they were listed.
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) {
        if (a.first && b.first) return *a.first < *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    std::vector<std::string> resolutions;
    for (auto& [value, text] : sized) resolutions.push_back(text);

    // What both rows share. The same family and vendor_model_id tie the text and edit rows
    // together; id, mode, max_images, ratios and sizing are set per row below.
    ImageModel base;
    base.label = entry.name.empty() ? entry.id : entry.name;
    base.family = "openrouter/" + entry.id;
    base.vendor_model_id = entry.id;
    base.seed = parameters.contains("seed");
    base.extras = extras_of(parameters);
    base.resolutions = resolutions;
    // Both halves of the pair are the same text, since the resolution names shown are the ones
    // OpenRouter takes.
    for (const auto& r : resolutions) base.vendor_sizes.emplace_back(r, r);
    base.backend = ImageBackend{ImageVendor::OpenRouter, ModelsLabApi::ImagesV6, false, false};
    base.max_prompt = 5000;

    std::vector<ImageModel> rows;
    // Zero input pictures must be allowed for a text row: a range of 1 to 4 makes only the edit
    // row, while 0 to 4 makes both.
    if (min == 0) {
        ImageModel text = base;
        text.id = "openrouter/" + entry.id;
        text.mode = ImageMode::TextToImage;
        text.max_images = 0;
        text.ratios = numeric;
        text.sizing = sizing_of(text.ratios, resolutions);
        rows.push_back(std::move(text));
    }
    // Editing needs room for at least one picture. A reversed range such as 3 to 1 fails here and
    // above, leaves no row and ends in the refusal below.
    if (max >= min && max >= 1) {
        ImageModel edit = base;
        edit.id = "openrouter/" + entry.id + ":edit";
        edit.mode = ImageMode::ImageToImage;
        // The declared maximum is capped at 14: a model that takes 16 offers 14, one that takes 4
        // offers 4.
        edit.max_images = std::min<std::uint64_t>(max, 14);
        // The ratios that are not numeric go first, followed by the numeric ones the text row has.
        edit.ratios = other;
        edit.ratios.insert(edit.ratios.end(), numeric.begin(), numeric.end());
        edit.sizing = sizing_of(edit.ratios, resolutions);
        rows.push_back(std::move(edit));
    }
    if (rows.empty())
        return refused("it takes " + std::to_string(min) + " to " + std::to_string(max) +
                       " pictures, which is no mode");
    return rows;
}

// Returns the stored row equal to this one, or stores a copy. Catalogs and their readers hold
// plain pointers to rows, so a row must stay valid after a newer catalog replaces the one it came
// from. Refreshing an unchanged list adds nothing; a changed row is added beside its old form.
const ImageModel& intern_openrouter_model(const ImageModel& row) {
    struct Table {
        std::mutex lock;
        std::vector<std::unique_ptr<const ImageModel>> models;
    };
    static Table* table = new Table();  // entries outlive every catalog: never freed
    std::lock_guard guard(table->lock);
    for (const auto& model : table->models)
        if (*model == row) return *model;
    // Each row has its own allocation, so its address holds when the vector grows.
    table->models.push_back(std::make_unique<const ImageModel>(row));
    return *table->models.back();
}

// A price that is not a number is refused without a member name of its own;
// one that is not finite is written as null.
Result<std::optional<double>> read_price(const Json& object, std::string_view key) {
    const Json* price = base::present_member(object, key);
    if (!price) return std::nullopt;
    if (!price->is_number()) return std::unexpected(base::invalid_type(*price, "f64"));
    return price->get<double>();
}

Json write_price(const std::optional<double>& price) { return price && std::isfinite(*price) ? Json(*price) : Json(); }

// One model of the list answer, and the answer, before the kept models are picked.
struct RawModel {
    std::string id;
    std::string name;
    bool pictures = true;
    Json parameters;
};

struct RawList {
    std::vector<RawModel> data;
};

// A model makes pictures unless its architecture lists output modalities
// without "image"; an architecture of another shape says nothing.
Result<bool> read_makes_pictures(const Json& object, std::string_view key) {
    auto arch = object.find(std::string(key));
    if (arch == object.end() || !arch->is_object()) return true;
    auto outs = arch->find("output_modalities");
    if (outs == arch->end() || !outs->is_array()) return true;
    return std::find(outs->begin(), outs->end(), Json("image")) != outs->end();
}

// Declared ahead because the record form of RawList names it as a template argument, while its
// body needs the form of RawModel to be defined first.
Result<std::vector<RawModel>> read_models(const Json& object, std::string_view key);

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// Binds JSON keys to members for read_record_object. The architecture object is not stored:
// read_makes_pictures reduces it to the pictures flag, by which read_openrouter_image_models
// filters.
template <>
struct RecordForm<server::RawModel> {
    static constexpr std::string_view expecting = "struct RawModel";
    static constexpr std::array fields{
        field<&server::RawModel::id>("id", Req),
        field<&server::RawModel::name>("name", Opt),
        field<&server::RawModel::pictures, server::read_makes_pictures>("architecture", Opt),
        field<&server::RawModel::parameters>("supported_parameters", Opt),
    };
};

template <>
struct RecordForm<server::RawList> {
    static constexpr std::string_view expecting = "struct RawList";
    static constexpr std::array fields{
        field<&server::RawList::data, server::read_models>("data", Opt),
    };
};

// Part of the cache file's layout, like the next two forms. The price has its own reader and
// writer, so a missing price survives being saved and read back.
template <>
struct RecordForm<server::OpenRouterServed> {
    static constexpr std::string_view expecting = "struct Served";
    static constexpr std::array fields{
        field<&server::OpenRouterServed::endpoints, unsigned_member<std::uint64_t>>("endpoints", Req),
        field<&server::OpenRouterServed::usd_per_picture_from, server::read_price, server::write_price>(
            "usd_per_picture_from", Opt),
    };
};

template <>
struct RecordForm<server::OpenRouterEntry> {
    static constexpr std::string_view expecting = "struct Entry";
    static constexpr std::array fields{
        field<&server::OpenRouterEntry::id>("id", Req),
        field<&server::OpenRouterEntry::name>("name", Opt),
        field<&server::OpenRouterEntry::parameters>("parameters", Req),
        field<&server::OpenRouterEntry::served>("served", Opt),
    };
};

template <>
struct RecordForm<server::OpenRouterCache> {
    static constexpr std::string_view expecting = "struct Cache";
    static constexpr std::array fields{
        field<&server::OpenRouterCache::fetched_at, unsigned_member<std::uint64_t>>("fetched_at", Req),
        field<&server::OpenRouterCache::format, unsigned_member_or_zero<std::uint32_t>>("format", Def),
        field<&server::OpenRouterCache::entries>("entries", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// The models of the list: none when the list is missing or null; a list
// of another type is refused without a member name of its own.
Result<std::vector<RawModel>> read_models(const Json& object, std::string_view key) {
    std::vector<RawModel> models;
    const Json* data = base::present_member(object, key);
    if (!data) return models;
    if (!data->is_array()) return std::unexpected(base::invalid_type(*data, "a sequence"));
    for (const auto& raw : *data) models.push_back(QV_TRY(base::form::read_record_object<RawModel>(raw)));
    return models;
}

using Cache = OpenRouterCache;

// Writes compact JSON. Names and parameters come from outside, and dump throws on invalid UTF-8 by
// default; the replace handler writes a replacement character instead.
std::string cache_text(const Cache& cache) {
    return base::form::to_ordered_json(cache).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Also handed to read_cache_file as the parser, so a broken file comes back as an error instead of
// a partly filled cache.
Result<Cache> parse_cache(std::string_view text) {
    Json value = QV_TRY(base::parse_json_checked(text));
    return base::form::read_record_object<Cache>(value);
}

Status save_openrouter_catalog(const Cache& cache) {
    auto path = QV_TRY(images::catalog_file(kFileName));
    return images::save_cache_file(path, cache_text(cache));
}

// Asks every model's endpoints, a few at a time; the records made, by id.
std::map<std::string, OpenRouterServed> fetch_served(const std::string& base_url, const std::vector<std::string>& ids) {
    std::map<std::string, OpenRouterServed> records;
    // Guards records, which all workers write to. It is taken only to store a result, so requests
    // run side by side.
    std::mutex lock;
    // Each worker claims the next index atomically, so no position is asked twice and a slow
    // answer holds up only its own worker.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < ids.size(); i = next++) {
            auto request = net::ClientRequest::get(base_url + std::string(kListPath) + "/" + ids[i] + "/endpoints");
            request.timeouts = net::Timeouts{std::chrono::milliseconds(0), std::chrono::seconds(15), {}};
            auto answer = image_http_client().send(request);
            // A failed request or unreadable answer just leaves the id out of the result;
            // run_refresh then keeps the record the entry already had.
            if (!answer || !answer->ok()) continue;
            auto parsed = answer->json();
            if (!parsed) continue;
            if (auto served = served_from_endpoints(*parsed)) {
                std::lock_guard guard(lock);
                records[ids[i]] = *served;
            }
        }
    };
    std::vector<std::thread> workers;
    // Never more threads than ids: 3 ids start 3 workers, 100 start 8, and none starts none.
    for (std::size_t i = 0; i < std::min(kEndpointRequestsAtOnce, ids.size()); ++i) workers.emplace_back(worker);
    // The workers use the locals of this function by reference, so all must end before it returns.
    for (auto& w : workers) w.join();
    return records;
}

// Returns nothing on success, or the message for the caller to log. Failures up to and including
// an empty list leave the installed catalog as it was.
std::optional<std::string> run_refresh() {
    auto base_url = image_vendor_base(ImageVendor::OpenRouter);
    if (!base_url) return "OpenRouter's image catalog is unreachable: " + base_url.error().message;
    auto answer = image_http_client().send(net::ClientRequest::get(*base_url + std::string(kListPath)));
    if (!answer) return "OpenRouter's image catalog is unreachable: " + answer.error().message;
    if (!answer->ok()) return "OpenRouter's image catalog answered " + status_text(answer->status);
    auto entries = read_openrouter_image_models(answer->body);
    if (!entries) return "OpenRouter's image catalog: unexpected shape: " + entries.error().message;
    // An empty list counts as a failure, so it cannot replace a filled catalog or cache file.
    if (entries->empty()) return std::string("OpenRouter's image catalog listed no model");

    // Known endpoint records are carried over by id before the first install, so prices and "no
    // provider" refusals do not vanish while the endpoints are asked again.
    auto known = load_openrouter_catalog();
    for (auto& entry : *entries) {
        auto found = known->served.find(entry.id);
        if (found != known->served.end()) entry.served = found->second;
    }
    const std::uint64_t fetched_at = unix_seconds_now();
    // Makes the new rows available before the slower endpoint requests. It also ends the wait in
    // wait_for_openrouter_catalog, which watches for a fetched_at other than 0.
    install_openrouter_catalog(fetched_at, images::kCatalogFormat, *entries);

    // Ids that fail the check make no row and go into no URL, so their endpoints are not asked.
    std::vector<std::string> ids;
    for (const auto& entry : *entries)
        if (catalog_id_ok(entry.id)) ids.push_back(entry.id);
    auto records = fetch_served(*base_url, ids);
    if (records.size() < entries->size())
        log()->debug("OpenRouter image catalog: {} of {} endpoints records were read; the rest keep what was known",
                     records.size(), entries->size());
    // A new record replaces the carried one; an entry without a new record keeps what it had.
    for (auto& entry : *entries) {
        auto found = records.find(entry.id);
        if (found != records.end()) entry.served = found->second;
    }
    // The entries are moved into the cache here, so later steps must read cache.entries.
    Cache cache{fetched_at, images::kCatalogFormat, std::move(*entries)};
    // Saving comes before the second install. If it fails, memory stays at the first install of
    // this run: the new list with the earlier endpoint records.
    if (auto saved = save_openrouter_catalog(cache); !saved)
        return "Keep OpenRouter's image catalog: " + saved.error().message;
    install_openrouter_catalog(cache.fetched_at, cache.format, cache.entries);
    return std::nullopt;
}

}  // namespace

Result<OpenRouterCache> read_openrouter_cache(std::string_view text) { return parse_cache(text); }

std::string openrouter_cache_text(const OpenRouterCache& cache) { return cache_text(cache); }

// Counts the providers of one model and finds its lowest output price. No result means the answer
// had another shape, which differs from a record with zero endpoints: that one makes rows_of
// refuse the model.
std::optional<OpenRouterServed> served_from_endpoints(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto endpoints = answer.find("endpoints");
    if (endpoints == answer.end() || !endpoints->is_array()) return std::nullopt;
    OpenRouterServed served;
    // Counts each listed endpoint, including those whose pricing is skipped below.
    served.endpoints = endpoints->size();
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_object()) continue;
        auto pricing = endpoint.find("pricing");
        if (pricing == endpoint.end() || !pricing->is_array()) continue;
        for (const auto& item : *pricing) {
            if (!item.is_object()) continue;
            auto billable = item.find("billable");
            auto unit = item.find("unit");
            auto cost = item.find("cost_usd");
            if (billable == item.end() || *billable != "output_image") continue;
            if (unit == item.end() || (*unit != "image" && *unit != "megapixel")) continue;
            if (cost == item.end() || !cost->is_number()) continue;
            const double value = cost->get<double>();
            // Zero and negative costs are passed over, so a model with only such costs has no
            // price rather than a price of 0.
            if (!std::isfinite(value) || value <= 0) continue;
            // Keeps the minimum over all endpoints: 0.04 and then 0.03 leaves 0.03.
            if (!served.usd_per_picture_from || value < *served.usd_per_picture_from)
                served.usd_per_picture_from = value;
        }
    }
    return served;
}

// Parses the list answer and keeps the models that make pictures, in their listed order. The
// served field stays unset, because endpoint records come from separate requests. A model that
// fails to parse fails the whole list.
Result<std::vector<OpenRouterEntry>> read_openrouter_image_models(std::string_view body) {
    Json value = QV_TRY(base::parse_json_checked(body));
    auto list = QV_TRY(base::form::read_record_object<RawList>(value));
    std::vector<OpenRouterEntry> kept;
    for (auto& raw : list.data) {
        if (!raw.pictures) continue;
        OpenRouterEntry entry;
        entry.id = std::move(raw.id);
        // A name of nothing but whitespace becomes empty here, and rows_of then shows the id
        // instead.
        entry.name = std::string(base::trim_unicode_whitespace(raw.name));
        entry.parameters = std::move(raw.parameters);
        kept.push_back(std::move(entry));
    }
    return kept;
}

// Turns entries into rows and gathers a reason for each one left out. Built-in models are
// registered first and so win over catalog rows; among entries, the first to claim a family and
// mode wins. A clash drops that row alone, so an entry can lose its text row and keep its edit
// row.
OpenRouterTranslation openrouter_catalog_rows(const std::vector<OpenRouterEntry>& entries) {
    std::set<std::string> builtin_ids;
    std::set<std::pair<std::string, ImageMode>> badges;
    std::map<std::string, std::string> family_labels;
    for (const auto& model : builtin_image_models()) {
        builtin_ids.insert(model.id);
        badges.emplace(model.family, model.mode);
        // emplace keeps the label of the first built-in model seen in a family.
        family_labels.emplace(model.family, model.label);
    }
    OpenRouterTranslation out;
    for (const auto& entry : entries) {
        auto made = rows_of(entry);
        if (!made) {
            out.refusals.emplace_back(entry.id, made.error().message);
            continue;
        }
        for (auto& row : *made) {
            if (builtin_ids.contains(row.id)) {
                out.refusals.emplace_back(entry.id, row.id + " is listed already");
            } else if (!badges.emplace(row.family, row.mode).second) {
                out.refusals.emplace_back(
                    entry.id, row.family + " already has a " + std::string(image_mode_label(row.mode)) + " badge");
            } else {
                // A row that joins a built-in family takes over its label, so the family goes by
                // one name.
                if (auto label = family_labels.find(row.family); label != family_labels.end())
                    row.label = label->second;
                out.rows.push_back(std::move(row));
            }
        }
    }
    return out;
}

// Builds a complete catalog and then publishes it, so readers see either the old one or the new
// one. The parameters are the entries as fetched or cached; rows are derived again on each
// install.
std::shared_ptr<const OpenRouterCatalog> install_openrouter_catalog(std::uint64_t fetched_at, std::uint32_t format,
                                                                    const std::vector<OpenRouterEntry>& entries) {
    auto translation = openrouter_catalog_rows(entries);
    if (!translation.refusals.empty()) {
        std::string list;
        for (const auto& [id, reason] : translation.refusals)
            list += (list.empty() ? "" : "; ") + id + " (" + reason + ")";
        // Ids come from the vendor's answer, so control characters are escaped to keep them from
        // breaking up the log line.
        log()->debug("OpenRouter image catalog: {} models made no row: {}", translation.refusals.size(),
                     base::escape_control_chars(list));
    }
    auto catalog = std::make_shared<OpenRouterCatalog>();
    catalog->fetched_at = fetched_at;
    catalog->format = format;
    for (const auto& row : translation.rows) catalog->models.push_back(&intern_openrouter_model(row));
    // Records are kept for entries that made no row as well, so a model refused for having no
    // provider is still known as such at the next refresh.
    for (const auto& entry : entries)
        if (entry.served) catalog->served[entry.id] = *entry.served;
    std::shared_ptr<const OpenRouterCatalog> made = catalog;
    slot().install(made);
    return made;
}

// Reads the cache file only when no catalog is installed. A file that cannot be used leads to an
// empty catalog with fetched_at 0, the mark for "nothing fetched yet".
std::shared_ptr<const OpenRouterCatalog> load_openrouter_catalog() {
    if (auto current = installed()) return current;
    auto cache = images::read_cache_file(kFileName, "OpenRouter image catalog", parse_cache);
    return cache ? install_openrouter_catalog(cache->fetched_at, cache->format, cache->entries)
                 : install_openrouter_catalog(0, 0, {});
}

void openrouter_catalog_with_refresh(bool allow_refresh) {
    auto catalog = load_openrouter_catalog();
    if (!images::catalog_is_stale(catalog->format, catalog->fetched_at, unix_seconds_now(), allow_refresh)) return;
    // The exchange lets one caller through; others return while a refresh is running. The flag is
    // set before the job is handed over, so a waiter cannot see it still false and give up early.
    if (slot().refreshing.exchange(true)) return;
    net::spawn_blocking([] {
        try {
            if (auto message = run_refresh()) log()->warn("{}", *message);
        } catch (const std::exception& error) {
            log()->warn("Task join error: {}", error.what());
        }
        // Cleared after the catch, so a run that ended in a message or a standard exception still
        // lets the next one start.
        slot().refreshing = false;
    });
}

// The returned pointers stay valid even when this catalog is replaced, because the rows are
// interned.
std::vector<const ImageModel*> openrouter_catalog_models() { return load_openrouter_catalog()->models; }

// Gives the lowest known price. An unknown model and a known one without a price both give
// nothing.
std::optional<double> openrouter_catalog_entry(std::string_view vendor_model_id) {
    auto catalog = load_openrouter_catalog();
    auto found = catalog->served.find(vendor_model_id);
    if (found == catalog->served.end()) return std::nullopt;
    return found->second.usd_per_picture_from;
}

// Blocks only when nothing has ever been fetched; an older catalog is good enough and returns at
// once while its refresh goes on.
void wait_for_openrouter_catalog(bool want) {
    if (!want) return;
    openrouter_catalog_with_refresh(true);
    if (load_openrouter_catalog()->fetched_at != 0) return;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (true) {
        // A refresh that ended, well or not, stops the wait, and so does its first install, before
        // the endpoints are asked. The check comes before the deadline, so a result that arrives
        // during the last sleep still counts.
        if (!slot().refreshing || load_openrouter_catalog()->fetched_at != 0) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(200ms);
    }
    log()->warn("OpenRouter's image catalog took over {} s; its rows come on the next read", 20);
}

}  // namespace quorvane::server
