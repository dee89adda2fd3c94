#pragma once
// The record readers of libs/base (base/json_members.hpp), by the short names
// the server's records and routes use. Their errors follow base's rule: Parse
// for text that is not JSON (or nests too deep), InvalidInput for the wrong shape.
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

using base::OrderedJson;

using base::parse_json_checked;
using base::read_record;

using base::describe_json;
using base::expect_object;
using base::invalid_type;
using base::missing_field;

using base::optional_bool;
using base::optional_string;
using base::optional_value;
using base::required_array;
using base::required_bool;
using base::required_string;
using base::required_unsigned;
using base::required_value;

}  // namespace quorvane::server
