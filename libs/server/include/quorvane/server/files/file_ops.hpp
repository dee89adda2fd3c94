#pragma once
// File operations on the open project, each answering the new index tree:
//   POST /api/files/create        {"path","type"}    -> {"kind","ok","path","tree"}
//   POST /api/files/delete        {"path"}           -> {"ok","path","tree"}
//   POST /api/files/delete-batch  {"paths":[...]}    -> {"ok","results","tree"}
//   POST /api/files/move | copy   {"src","destDir"}  -> {"kind","ok","path","tree"}
//   POST /api/files/rename        {"src","name"}     -> {"kind","ok","path","tree"}
// and the raw bytes of a project file:
//   GET /api/files/raw?path=...   the file, streamed, with its image content type
//   PUT /api/files/raw?path=...   stores the body -> {"bytes","ok","path","tree"}
#include <string>
#include <string_view>

namespace quorvane::server {

class Routes;

// The content type of a raw file by its final name's extension (ASCII case
// ignored): the common image types, else "application/octet-stream".
std::string raw_content_type(std::string_view file_name);

void register_file_op_routes(Routes& routes);
void register_raw_file_routes(Routes& routes);

}  // namespace quorvane::server
