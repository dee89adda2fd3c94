#pragma once
// The image models the user added by their ModelsLab id, as registry entries.
// The file itself (USER/image-models.json) and its locked add and remove are
// providers/added_image_models.hpp.s.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/providers/added_image_models.hpp"

namespace quorvane::server {

// ~/.quorvane/USER/image-models.json.
Result<std::filesystem::path> image_models_file();

// The user's added models in file order (entries whose base or id is not
// usable are left out); the read error as it is.
Result<std::vector<const ImageModel*>> added_image_models();

// An entry stamped with the current time (0 before the epoch).
Added new_added_model(std::string vendor_model_id, std::string label, std::string base);

}  // namespace quorvane::server
