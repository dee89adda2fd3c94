#pragma once
// The answer headers of a file's own bytes served from the server's origin,
// where the page and its token live: a project file, an upload. The browser
// takes the content type as given (never sniffs HTML or a script out of the
// bytes), and a document opened at the file's address (an SVG, a page) runs
// sandboxed, in an origin of its own and without its scripts. Pictures in
// <img>, downloads and fetched bytes are untouched.
#include "quorvane/net/response.hpp"

namespace quorvane::server {

void mark_inert_bytes(net::Response& response);

}  // namespace quorvane::server
