#pragma once
// Serving the studio's built page at the server's own address (--page): the
// router's answer to every request that matches no route.
#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

// A GET or HEAD of one of the served page's files under the page's host
// (127.0.0.1:<port>): the file, index.html with the API's address set for the
// page's scripts. The same file asked under another host of this machine: a
// redirect to the page's host (the browser keeps the address's fragment).
// Anything else: 404 with an empty body, as without a page.
net::Response serve_page_file(net::Request& request);

}  // namespace quorvane::server
