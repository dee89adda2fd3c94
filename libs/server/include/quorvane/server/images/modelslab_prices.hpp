#pragma once
// ModelsLab's prices, read from each model's detail record in the
// background, kept in USER/catalogs/modelslab-prices.json and served with the
// catalog. The catalog never waits for a refresh.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/images/registry.hpp"

namespace quorvane::server {

struct ModelsLabPrice {
    double usd = 0;        // model_price
    std::string kind;      // model_price_type, "" when none
    nlohmann::json rules;  // data/price_rules/multipliers, null when none
    bool operator==(const ModelsLabPrice&) const = default;
};

struct ModelsLabPrices {
    std::uint64_t fetched_at = 0;
    std::map<std::string, ModelsLabPrice> prices;  // by ModelsLab model id
};

// The kept set; the file is read once per process.
std::shared_ptr<const ModelsLabPrices> load_modelslab_prices();
// Starts one background refresh when the kept prices are a day old or miss
// a ModelsLab model on offer. No key (or a blank one): nothing happens.
void modelslab_prices_for(const std::optional<std::string>& key, const std::vector<const ImageModel*>& added);
// The price of a ModelsLab model, its rules keyed by the model's own
// resolution names; none for other vendors or an unknown price.
std::optional<ModelsLabPrice> modelslab_price_rules(const ImageModel& model);
// The price of one detail answer; none without a positive model_price text.
std::optional<ModelsLabPrice> modelslab_price_from_detail(const nlohmann::json& detail);

}  // namespace quorvane::server
