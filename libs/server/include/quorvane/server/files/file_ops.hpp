#pragma once
// File operations on the open project, each answering the new index tree:
//   POST /api/files/create        {"path","type"}    -> {"kind","ok","path","tree"}
//   POST /api/files/delete        {"path"}           -> {"ok","path","tree"}
//   POST /api/files/delete-batch  {"paths":[...]}    -> {"ok","results","tree"}
//   POST /api/files/move | copy   {"src","destDir"}  -> {"kind","ok","path","tree"}
//   POST /api/files/rename        {"src","name"}     -> {"kind","ok","path","tree"}

namespace quorvane::server {

class Routes;

void register_file_op_routes(Routes& routes);

}  // namespace quorvane::server
