#pragma once
// The raw bytes of a project file:
//   GET /api/files/raw?path=...   the file, streamed, with its image content type and ETag
//   PUT /api/files/raw?path=...   stores the body -> {"bytes","ok","path","tree"}; with
//                                 If-Match, only over the version that validator names; with
//                                 If-None-Match: *, only where there is no file yet (else 412
//                                 PRECONDITION_FAILED with the file's ETag now)
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

class Routes;

// The content type of a raw file by its final name's extension (ASCII case
// ignored): the common image types, else "application/octet-stream".
std::string raw_content_type(std::string_view file_name);

// The refusal of a write whose precondition the file no longer meets: 412,
// in the shared error shape with `sentence`, and the file's validator now
// (`etag`, exposed to the page) when there is one. Both file writes that
// take a precondition answer through it.
ApiError precondition_failed_reply(const std::string& sentence, const std::optional<std::string>& etag);

void register_raw_file_routes(Routes& routes);

}  // namespace quorvane::server
