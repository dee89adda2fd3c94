/*
 * Judges a request head by its Host and Transfer-Encoding fields alone: framing_refusal() flattens
 * every Transfer-Encoding field into one list of codings, then accepts, or picks the refusing
 * status from where "chunked" stands in it.
 */
#include "framing.hpp"

#include <string_view>
#include <vector>

namespace quorvane::net::detail {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The codings of every Transfer-Encoding field in order, empty list
// elements left out.
std::vector<std::string_view> codings_of(const Headers& headers) {
    std::vector<std::string_view> codings;
    for (std::string_view value : headers.get_all("Transfer-Encoding")) {
        for (;;) {
            const auto comma = value.find(',');
            if (auto coding = trimmed(value.substr(0, comma)); !coding.empty()) codings.push_back(coding);
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return codings;
}

}  // namespace

int framing_refusal(const Headers& headers) {
    if (headers.get_all("Host").size() > 1) return 400;
    if (!headers.contains("Transfer-Encoding")) return 0;
    const auto codings = codings_of(headers);
    if (codings.size() == 1 && iequals(codings.front(), "chunked")) return 0;
    // For "chunked, gzip" the loop sees "chunked" before the end: 400. For "gzip, chunked" it
    // looks at "gzip" alone: 501. Writing i + 1 keeps an empty list, as from ",", from wrapping
    // size() - 1.
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (iequals(codings[i], "chunked")) return 400;
    }
    return 501;
}

}  // namespace quorvane::net::detail
