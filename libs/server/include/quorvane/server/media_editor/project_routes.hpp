#pragma once
// The media project routes: projects, the editor session, assets by hash
// and the project's saved files, each a thin shell over one store operation.
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

// NotFound 404 and InvalidInput 400 keep their sentence; Missing and Stale
// are 409 "missing assets: {}" / "tabs this project does not hold open: {}";
// a failure is 500 "Media editor store: {}".
inline constexpr ReplyRule kMediaStoreReplies[] = {
    ReplyRule::on(MediaReason::Missing, ApiErrorKind::Conflict, "missing assets: "),
    ReplyRule::on(MediaReason::Stale, ApiErrorKind::Conflict, "tabs this project does not hold open: "),
    ReplyRule::failure("Media editor store: "),
};

// A store result as a handler's: the error answered by `replies`.
template <typename T>
ApiResult<T> answered(Result<T> result, std::span<const ReplyRule> replies) {
    if (!result) return std::unexpected(ApiError::from(result.error(), replies));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// A path parameter of the matched route ("" when absent).
inline std::string_view path_param(const net::Request& request, std::string_view name) {
    return request.param(name).value_or("");
}

// PATCH .../files/{file} and .../scenes/files/{file}: the new title.
struct TitleBody {
    std::string title;
    static Result<TitleBody> read(std::string_view body);
};

// POST .../session/touch and .../scenes/session/touch: the tabs (pictures,
// or 3D scenes) a window still shows, {"tabs":[ids]}.
struct TouchBody {
    std::vector<std::string> tabs;
    static Result<TouchBody> read(std::string_view body);
};

// The asset's media type from a request's content-type: absent, or holding
// a byte other than a tab or 32-126, is "application/octet-stream".
std::string asset_media_type(const net::Request& request);
// The answer of an asset's bytes: its recorded type (a plain-text 500 when
// that is no valid header value) and a year of private caching.
net::Response immutable_asset_reply(std::string bytes, const std::string& mime);

void register_media_project_routes(Routes& routes);

}  // namespace quorvane::server
