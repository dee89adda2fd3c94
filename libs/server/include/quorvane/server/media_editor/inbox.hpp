#pragma once
// The picture inbox: pictures sent to the open editor wait here, in memory,
// until the Studio page fetches them once (GET /api/media/inbox/{id}), their
// open request ends, or a later picture finds them 120 s old. Bounded, so a
// burst of opens cannot hold the process's memory. A picture waits under a
// Studio id (next_studio_id, studio_tools.hpp).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server {

struct InboxPicture {
    std::string type;
    std::string bytes;
    std::chrono::steady_clock::time_point staged;
};

inline constexpr std::size_t kInboxMaxPictures = 64;
inline constexpr std::size_t kInboxMaxBytes = 256u * 1024 * 1024;
inline constexpr std::chrono::seconds kInboxKeep{120};

// Sweeps pictures staged 120 s ago or more, then stages this one; false (and
// nothing staged) when the inbox already holds its bound of pictures or bytes.
bool inbox_put(const std::string& id, std::string type, std::string bytes);
std::optional<InboxPicture> inbox_take(std::string_view id);
void inbox_remove(std::string_view id);

}  // namespace quorvane::server
