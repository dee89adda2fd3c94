/*
 * Builds the column pieces of SQL statements, turning each field into a quoted name followed by
 * its storage type.
 */
#include "quorvane/api/sql.hpp"

namespace quorvane::api {

std::string quote_ident(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        // A quote inside the name is doubled, so `a"b` becomes `"a""b"` and cannot end the
        // identifier early.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

const char* column_type(FieldKind kind) {
    switch (kind) {
        case FieldKind::Number: return "REAL";
        case FieldKind::Bool: return "INTEGER";
        default: return "TEXT";
    }
}

// Appends in field order; what `out` already holds stays.
void column_sql(const std::vector<Field>& fields, std::vector<std::string>& out) {
    for (const auto& f : fields) out.push_back(quote_ident(f.name) + " " + column_type(f.type));
}

}  // namespace quorvane::api
