#pragma once
// The names of the temporary files the server writes beside a file it is
// making, in one place so that the start-up sweep knows every one of them.
#include <string>
#include <string_view>

namespace quorvane::server {

// ".{name}.rendering": a video export's output while it is encoded.
std::string rendering_temp_name(std::string_view final_name);
// ".{name}.{16 hex}.importing": one upload of an import, never shared.
std::string importing_temp_name(std::string_view final_name);
// ".{name}.writing": a raw file written by the file routes.
std::string writing_temp_name(std::string_view final_name);

// Any of the above, or an atomic write's "<name>.tmp.<12 hex>".
bool is_server_temp_name(std::string_view file_name);

}  // namespace quorvane::server
