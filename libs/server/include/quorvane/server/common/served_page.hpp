#pragma once
// The studio's built page served by the server itself, at its own address,
// for a browser tab on a machine without the desktop window (--page). The
// page's files hold no secret and pass without the token; every /api/ call of
// the page still carries it (the page finds it in its address's fragment,
// never in a query or a log).
//
// The page is served under the host 127.0.0.1:<port> and calls the API at
// http://localhost:<port>: two origins, so the plugin pages (served under the
// API's host) never share the page's origin or its session storage.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The fragment key under which scripts/run hands the page the token:
// http://127.0.0.1:<port>/#token=<token>.
inline constexpr std::string_view kPageTokenFragmentKey = "token";

struct ServedPage {
    std::filesystem::path folder;
    std::set<std::string, std::less<>> files;  // URL paths of its regular files: "/index.html", "/assets/main.js"
    std::string host;                          // "127.0.0.1:<port>", where the page is served
    std::string origin;                        // "http://127.0.0.1:<port>", the page's origin
    std::string api_base;                      // "http://localhost:<port>", where the page calls the API
};

// The page's files in `folder`, read once: regular files only (links and names
// beginning with a dot are left out), each under its URL path. Fails when the
// folder holds no index.html.
Result<std::set<std::string, std::less<>>> served_page_files(const std::filesystem::path& folder);

// Sets the served page for the process (once, before the server serves).
void set_served_page(ServedPage page);
// The served page, or null when the server serves none.
const ServedPage* served_page();

// The URL path a request's path names in the page: "/" is "/index.html".
std::string_view served_page_file(std::string_view path);

// A GET or HEAD of one of the page's files: what passes without the token.
bool is_served_page_request(std::string_view method, std::string_view path);

}  // namespace quorvane::server
