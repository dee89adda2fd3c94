#pragma once
// The picture inbox: pictures sent to the open editor wait here, staged on
// disk (a private file in the inbox folder), until the Studio page fetches
// them once (GET /api/media/inbox/{id}), their open request ends, or a later
// picture finds them 120 s old. Bounded, so a burst of opens cannot fill the
// disk. A picture waits under a Studio id (next_studio_id, studio_tools.hpp).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/upload_body.hpp"

namespace quorvane::server {

struct InboxPicture {
    std::string type;
    StagedFile file;  // removed with the value
    std::chrono::steady_clock::time_point staged;
};

inline constexpr std::size_t kInboxMaxPictures = 64;
inline constexpr std::size_t kInboxMaxBytes = 256u * 1024 * 1024;
inline constexpr std::chrono::seconds kInboxKeep{120};

// The folder a picture's bytes are staged in as they arrive, made private
// when missing (~/.quorvane/mediaeditor/incoming); pictures sent to be scaled
// wait there while they are read too.
Result<std::filesystem::path> media_incoming_dir();

// Sweeps pictures staged 120 s ago or more, then stages this one; false (and
// the file removed) when the inbox already holds its bound of pictures or bytes.
bool inbox_put(const std::string& id, std::string type, StagedFile file);
std::optional<InboxPicture> inbox_take(std::string_view id);
void inbox_remove(std::string_view id);

}  // namespace quorvane::server
