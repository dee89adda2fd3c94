// ModelsLab's search entries and model records as catalog models.
#include <charconv>
#include <cmath>
#include <limits>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/providers/modelslab.hpp"
#include "quorvane/server/providers/openrouter.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

// The trimmed string at `name`; none when absent or of another type.
std::optional<std::string> trimmed(const Json& object, const char* name) {
    // A search entry comes in here as it was received, so a value that is no object counts as one
    // without the member. modelslab_entry_id then gives an empty id and modelslab_catalog_model
    // drops the entry.
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return std::string(base::trim_unicode_whitespace(it->get_ref<const std::string&>()));
}

// Unlike trimmed, this copies the strings as they stand, blanks included. A missing member or one
// that is no array gives an empty list, and items of another type are skipped, so ["text", 3]
// yields just "text".
std::vector<std::string> strings_of(const Json& object, const char* name) {
    std::vector<std::string> out;
    auto it = object.find(name);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

bool has(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

std::string modelslab_entry_id(const Json& entry) { return trimmed(entry, "model_id").value_or(""); }

// The extras come either as an object or as a string that holds JSON text. Text that does not
// parse and values of other types give none. Parsed text may still be an array or a number, so the
// caller has to check for an object.
std::optional<Json> modelslab_extras(const Json& extra) {
    if (extra.is_object()) return extra;
    if (extra.is_string()) {
        auto parsed = base::parse_json(extra.get_ref<const std::string&>());
        if (parsed) return std::move(*parsed);
    }
    return std::nullopt;
}

// Drops each asterisk and each citation mark made of digits in brackets: "**Fast** model[12]"
// becomes "Fast model". Removal comes before catalog_description, which then collapses the blanks
// left around a mark and counts the length limit on the kept text.
std::optional<std::string> clean_modelslab_description(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*') continue;
        if (c == '[') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            // At least one digit and the closing bracket are needed, so "[]", "[a]" and an
            // unclosed "[12" stay in the text. Setting i to the bracket lets the loop's own
            // increment step past it.
            if (j > i + 1 && j < text.size() && text[j] == ']') {
                i = j;
                continue;
            }
        }
        kept.push_back(c);
    }
    return catalog_description(kept);
}

// Takes a price per token as a JSON number or as text and gives the price per million tokens. A
// null pointer stands for an absent member. Any other type, trailing characters, a negative value
// or one that is not finite gives none rather than zero, because zero would read as free.
std::optional<double> modelslab_price_per_mtok(const Json* value) {
    if (!value) return std::nullopt;
    double per_token = 0;
    if (value->is_number()) {
        per_token = value->get<double>();
    } else if (value->is_string()) {
        std::string_view text = base::trim_unicode_whitespace(value->get_ref<const std::string&>());
        // from_chars does not accept a leading plus sign, so one is removed first.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), per_token);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(per_token) || per_token < 0) return std::nullopt;
    // Rounds to six decimals after scaling, which removes binary noise: 0.0000006 per token
    // becomes 600000 after both factors and then 0.6.
    const double scaled = std::round(per_token * 1'000'000.0 * 1'000'000.0) / 1'000'000.0;
    // A negative zero passes the check for values below zero, so it is turned into plain zero
    // here.
    return scaled == 0 ? 0.0 : scaled;
}

// The catalog holds whole unsigned seconds, so the milliseconds are cut, not rounded: 1999 gives
// 1. A time before 1970 is refused, since the cast would turn it into a huge number.
std::optional<std::uint64_t> modelslab_created(std::string_view text) {
    auto millis = base::parse_rfc3339_millis(text);
    if (!millis || *millis < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*millis / 1000);
}

// Joins a search entry with its optional model record. The entry decides whether the model is
// listed at all; the record adds prices, extras and a preferred name. Without a record the model
// is still returned, with those fields left at their defaults.
std::optional<CatalogModel> modelslab_catalog_model(const Json& entry, const std::optional<Json>& record) {
    const std::string id = modelslab_entry_id(entry);
    if (id.empty()) return std::nullopt;
    // trimmed gives none for a missing member, which also differs from the wanted word, so an
    // entry without a status or category is left out too.
    if (trimmed(entry, "status") != std::optional<std::string>("model_ready")) return std::nullopt;
    if (trimmed(entry, "model_category") != std::optional<std::string>("llm")) return std::nullopt;

    std::optional<Json> extras;
    // A record that names no model_provider passes this test as well; just the exact word
    // "modelslab" keeps extra_2 from being read.
    if (record && record->is_object() &&
        trimmed(*record, "model_provider") != std::optional<std::string>("modelslab")) {
        if (auto it = record->find("extra_2"); it != record->end()) extras = modelslab_extras(*it);
    }
    if (extras && !extras->is_object()) extras.reset();
    if (extras) {
        auto outputs = extras->find("output_modalities");
        if (outputs != extras->end() && outputs->is_array()) {
            const auto words = strings_of(*extras, "output_modalities");
            // The model is dropped when its outputs are named and text is not among them:
            // ["image"] goes, ["image","text"] stays. A list without any strings says nothing and
            // keeps the model.
            if (!words.empty() && !has(words, "text")) return std::nullopt;
        }
    }

    CatalogModel model;
    model.id = id;
    const auto record_name = record && record->is_object() ? trimmed(*record, "model_name") : std::nullopt;
    const auto entry_name = trimmed(entry, "model_name");
    if (record_name && !record_name->empty()) {
        model.name = *record_name;
    } else if (entry_name && !entry_name->empty()) {
        model.name = *entry_name;
    } else {
        model.name = id;
    }
    if (auto description = trimmed(entry, "description")) model.description = clean_modelslab_description(*description);
    if (auto created = trimmed(entry, "created_at")) model.created = modelslab_created(*created);
    if (record && record->is_object()) {
        auto find = [&](const char* name) -> const Json* {
            auto it = record->find(name);
            return it == record->end() ? nullptr : &*it;
        };
        model.input_cost_per_mtok = modelslab_price_per_mtok(find("price_per_input_token"));
        model.output_cost_per_mtok = modelslab_price_per_mtok(find("price_per_output_token"));
    }
    if (extras) {
        if (auto it = extras->find("context_length"); it != extras->end() && it->is_number_integer()) {
            // Signed and unsigned JSON integers are each compared in their own type before the
            // narrowing cast. 4294967295 is the largest length accepted; a larger or negative one
            // leaves the field unset, as does a number written with a fraction.
            const bool fits = it->is_number_unsigned()
                                  ? it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                  : it->get<std::int64_t>() >= 0 &&
                                        it->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
            if (fits) model.context_length = static_cast<std::uint32_t>(it->get<std::int64_t>());
        }
        model.input_modalities = strings_of(*extras, "input_modalities");
        const auto parameters = strings_of(*extras, "supported_parameters");
        model.supports_tools = has(parameters, "tools");
        model.supports_reasoning = has(parameters, "reasoning");
    }
    return model;
}

}  // namespace quorvane::server
