#pragma once
// Reads a gzip-coded body back, as a client that asked for gzip would; a
// damaged member or bytes after it fail the calling test.
#include <string>

namespace quorvane::testing {

std::string gunzip(const std::string& coded);

}  // namespace quorvane::testing
