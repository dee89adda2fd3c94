#pragma once
// Names from a project's definition files go into SQL text only through
// quote_ident; every value is a positional parameter.
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/api/definition.hpp"

namespace quorvane::api {

// The name between double quotes, each double quote inside doubled.
std::string quote_ident(std::string_view name);
// TEXT, REAL or INTEGER by the field's kind.
const char* column_type(FieldKind kind);
// Appends one "<quoted name> <type>" per field, in order.
void column_sql(const std::vector<Field>& fields, std::vector<std::string>& out);

}  // namespace quorvane::api
