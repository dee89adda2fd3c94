#pragma once
// Requests of the agent tools to the maker's remote service: one blocking
// HTTPS (or loopback) request per call, with the stored account token as
// bearer and 20 seconds for the whole exchange, answered by its JSON value or
// an Internal Error whose sentence opens with what the tool was doing:
//
//   auto tasks = remote_get("list the tasks", "/api/v1/tasks");
//   // "list the tasks: HTTP 502 Bad Gateway", "list the tasks: <detail>",
//   // "no stored credentials — sign in first", "parse response: ..."
//
// Nothing is kept between calls: the token is read and a client built each
// time. Neither the token nor a body is ever logged; redirects are not
// followed, so the token only reaches the base the user configured (which
// load_account_token accepts only over https or on this machine).
#include <quorvane/agent_tools/executor/tool.hpp>

#include <quorvane/net/client.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::agent_tools {

inline constexpr std::chrono::seconds kRemoteTimeout{20};

// Query fields, sent in this order.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// As HTML forms encode a value: ASCII letters, digits and "*-._" stay, a
// space becomes "+", every other byte "%XX" (upper-case hexadecimal).
std::string form_encode(std::string_view text);
// "k1=v1&k2=v2" with keys and values form-encoded; empty for no pairs.
std::string form_query(const QueryPairs& pairs);

// "404 Not Found"; a status without a standard phrase "599 <unknown status code>".
std::string status_with_reason(int status);

// The one request procedure: the account token (its sentence unchanged on
// failure, nothing sent), a client with kRemoteTimeout ("http client: {}"),
// then `method` on `url` with the bearer token and, when given, `body` as
// application/json. A request that cannot be sent or answered in time fails
// with "{context}: {transport error}". Any status is an answer.
Result<net::ClientResponse> send_with_account_token(std::string_view context, std::string_view method,
                                                    const std::string& url, const nlohmann::json* body = nullptr);

// Reads an answer the way every remote helper does: a 2xx body that parses is
// the result ("parse response: {}" when it does not, an empty body included);
// another status fails with "{context}: {detail}" (a text detail as it is,
// any other detail as compact JSON) when the body is an object with `detail`,
// else "{context}: HTTP {status_with_reason}".
Result<nlohmann::json> read_remote_answer(std::string_view context, const net::ClientResponse& response);

// The helpers, each on api_url(path) with the query pairs appended.
Result<nlohmann::json> remote_get(std::string_view context, std::string_view path);
Result<nlohmann::json> remote_get_query(std::string_view context, std::string_view path, const QueryPairs& query);
// after_seq, then limit.
Result<nlohmann::json> remote_get_after_seq(std::string_view context, std::string_view path, std::string after_seq,
                                            std::string limit);
// member_kind=agent, member_id, then limit.
Result<nlohmann::json> remote_get_member_page(std::string_view context, std::string_view path, std::string member_id,
                                              std::string limit);
Result<nlohmann::json> remote_post_json(std::string_view context, std::string_view path, const nlohmann::json& body);
Result<nlohmann::json> remote_put_json(std::string_view context, std::string_view path, const nlohmann::json& body);

}  // namespace quorvane::agent_tools
