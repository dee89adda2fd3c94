/*
 * Checks ratio texts and turns setting keys into labels, with no state between calls.
 */
#include "vendor_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quorvane/base/text.hpp"

namespace quorvane::server::images {

bool is_numeric_ratio(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto positive = [](std::string_view part) {
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        double value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character it cannot use, so the end check refuses "9:1" as
        // a second part. It also reads "inf" and "nan", which the last two tests exclude.
        return !part.empty() && ec == std::errc() && end == part.data() + part.size() && std::isfinite(value) &&
               value > 0;
    };
    return positive(text.substr(0, colon)) && positive(text.substr(colon + 1));
}

std::string setting_label_from_key(std::string_view key) {
    std::string label(key);
    std::replace(label.begin(), label.end(), '_', ' ');
    // The guard keeps an empty key empty; only the first character is raised.
    if (!label.empty()) label = base::ascii_upper(label.substr(0, 1)) + label.substr(1);
    return label;
}

}  // namespace quorvane::server::images
