#pragma once
// The framing fields of an HTTP/1.1 request head, judged before a byte of its
// body is read: a body whose end the server cannot find for sure is never
// read, nor its bytes taken for the next request on the connection.
#include "quorvane/net/headers.hpp"

namespace quorvane::net::detail {

// 0 when the head's framing can be followed; else the status that refuses
// the request (the connection is then closed):
// - Transfer-Encoding other than the single coding "chunked" (any case):
//   400 when "chunked" is among the codings but not the last, else 501;
// - more than one Host field: 400.
int framing_refusal(const Headers& headers);

}  // namespace quorvane::net::detail
