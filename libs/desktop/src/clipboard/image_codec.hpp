#pragma once
#include <cstdint>
#include <vector>

#include "quorvane/desktop/clipboard/clipboard_image.hpp"

namespace quorvane::desktop::clipboard_image {

// The encoder's own text on failure (a side of 0, for one).
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace quorvane::desktop::clipboard_image
