#pragma once
// Finding a model by id across the built-in table, the two vendor catalogs
// and the user's added models, and the entry the page receives for a model.
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"

namespace quorvane::server {

// The first source that knows the id (built-ins, then the Siray or
// OpenRouter catalog by prefix, then the added models); null when none does.
// Internal "Read your added models: {}" when the added models must be read
// and cannot be.
Result<const ImageModel*> find_image_model(std::string_view id);

// The model as the catalog serves it (keys sorted), with its vendor, media,
// minimum attachments, variant label, prices and mask convention.
nlohmann::json catalog_entry_of(const ImageModel& model, bool added);

}  // namespace quorvane::server
