#pragma once
// Reading a route's JSON request body through the body type's own reader.
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_document.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

// The refusal of a body that `T::read` did not accept: 400 "Failed to parse the
// request body as JSON: …" for text that is not JSON, 422 "Failed to
// deserialize the JSON body into the target type: …" for the wrong shape
// (the failing value's path first, its line and column last).
net::Response reject_body(const Error& error);

// Reads a body from a request before its handler runs: 415 without a JSON
// content type, otherwise `Body::read` of the body text, refused as above.
//
//   auto body = QV_TRY(read_json_body<SaveBody>(request));
template <class Body>
Result<Body, net::Response> read_json_body(const net::Request& request) {
    auto content_type = request.header("Content-Type");
    if (!content_type || !net::is_json_content_type(*content_type))
        return std::unexpected(net::reject_json_content_type());
    auto text = net::whole_body(request);
    if (!text) return std::unexpected(std::move(text).error());
    // Keeps where each value lay in the text while the record reads it.
    base::JsonDecodeSession session;
    auto body = Body::read(*text);
    if (!body) return std::unexpected(reject_body(body.error()));
    return std::move(*body);
}

}  // namespace quorvane::server
