#pragma once
// The two stamps every layer of a project's API shares: record ids and the
// one time-stamp form. (The errors of record operations: errors.hpp.)
#include <string>

#include "quorvane/api/errors.hpp"

namespace quorvane::api {

// 16 letters of "abcdefghijklmnopqrstuvwxyz234567" from 10 random bytes, the
// lowest five bits first. A failing random source ends the one operation
// (its caller answers the internal failure), never the process.
Result<std::string> new_record_id();
// The id that ten given bytes make (the first byte most significant).
std::string record_id_from_bytes(const unsigned char (&bytes)[10]);
// The current UTC time as 2026-12-11T09:30:00.000Z.
std::string now_text();

}  // namespace quorvane::api
