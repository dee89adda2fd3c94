#pragma once
// The raw bytes of a project file:
//   GET /api/files/raw?path=...   the file, streamed, with its image content type
//   PUT /api/files/raw?path=...   stores the body -> {"bytes","ok","path","tree"}
#include <string>
#include <string_view>

namespace quorvane::server {

class Routes;

// The content type of a raw file by its final name's extension (ASCII case
// ignored): the common image types, else "application/octet-stream".
std::string raw_content_type(std::string_view file_name);

void register_raw_file_routes(Routes& routes);

}  // namespace quorvane::server
