/*
 * Prepares requests to the memory service as plain data, joining the base address, a fixed API
 * prefix and a suffix; memory_path can build such a suffix with encoded ids.
 */
#include "quorvane/server/records/memory_request.hpp"

#include "quorvane/server/codecs.hpp"

namespace quorvane::server {

// Compares names exactly, case included, and returns the first match; the pointer refers into
// headers and is lost if that list changes.
const RequestHeader* PreparedRequest::header(std::string_view name) const {
    for (const auto& candidate : headers)
        if (candidate.name == name) return &candidate;
    return nullptr;
}

PreparedRequest account_api_request(const MemoryServiceAddress& address, std::string_view method,
                                    std::string_view suffix) {
    PreparedRequest request;
    request.method = std::string(method);
    request.url = address.base_url + "/api/v1/memory" + std::string(suffix);
    request.headers.push_back({"User-Agent", std::string(kMemoryClientSettings.user_agent), false});
    if (address.token) request.headers.push_back({"Authorization", "Bearer " + *address.token, true});
    return request;
}

std::string memory_path(std::string_view pattern, std::initializer_list<std::string_view> ids) {
    std::string path;
    auto id = ids.begin();
    while (!pattern.empty()) {
        auto slot = pattern.find("{}");
        // Slots without an id stay as literal text, and surplus ids are ignored.
        if (slot == std::string_view::npos || id == ids.end()) {
            path += pattern;
            break;
        }
        path += pattern.substr(0, slot);
        // Encoding keeps an id within its segment: "/a/{}/b" with "x/y" gives "/a/x%2Fy/b".
        path += safe_slug(*id++);
        pattern.remove_prefix(slot + 2);
    }
    return path;
}

}  // namespace quorvane::server
