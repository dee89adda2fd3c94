#pragma once
// Finding the resource folders shipped with the studio (the language
// servers, the agent runner) from the program's own path.
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane::core {

// The running program's path (/proc/self/exe); none when unknown.
std::optional<std::filesystem::path> current_program_path();

// The build-output layout: from the program upward to the first folder named
// "target"; `<its parent>/<folder>/<marker>` when that file exists.
std::optional<std::filesystem::path> find_resource_upward(const std::filesystem::path& program, std::string_view folder,
                                                          std::string_view marker);

// The installed layout: `<folder>/<marker>` beside the program, else inside
// "Quorvane Studio" of the "lib" folder next to the program's folder; the
// first that exists.
std::optional<std::filesystem::path> find_resource_in_lib(const std::filesystem::path& program, std::string_view folder,
                                                          std::string_view marker);

}  // namespace quorvane::core
