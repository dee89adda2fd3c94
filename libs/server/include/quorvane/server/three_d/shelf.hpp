#pragma once
// The animation shelf: the clips (.fbx, .glb) directly in the library's
// `animations` folder, listed, read, stored and removed by file name alone.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"

namespace quorvane::server {

struct ShelfError {
    enum class Kind { Invalid, NotFound, Io };
    Kind kind;
    std::string message;
};

template <typename T>
using ShelfResult = quorvane::Result<T, ShelfError>;

// 400 / 404 with the sentence, or 500 "Animation shelf: {}".
ApiError api_error_of(const ShelfError& error);

ShelfResult<void> check_shelf_name(std::string_view name);
// [{name, bytes}], sorted without regard to case.
ShelfResult<nlohmann::ordered_json> list_shelf();
ShelfResult<std::string> read_shelf_file(std::string_view name);
ShelfResult<bool> delete_shelf_file(std::string_view name);
ShelfResult<void> put_shelf_file(std::string_view name, std::string_view bytes);

}  // namespace quorvane::server
