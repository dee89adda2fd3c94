// The list query: filters, sort and page from ordered key/value pairs, one
// count and one page read with positional parameters.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "quorvane/api/records.hpp"
#include "quorvane/api/sql.hpp"
#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::api {

namespace {

// Matches the whole key, so a field that shares one of these names can still be filtered by
// writing the operator, as in "sort.eq".
bool is_parameter(const std::string& key) { return key == "sort" || key == "page" || key == "perPage"; }

// Covers the kinds parse_filter_value can refuse; the default stands for a date there.
const char* kind_words(FieldKind kind) {
    switch (kind) {
        case FieldKind::Number: return "a number";
        case FieldKind::Bool: return "true or false";
        default: return "a day or a moment";
    }
}

// The kind a filter or sort reads a name as; none when it names no field.
std::optional<FieldKind> kind_of(const Collection& c, const std::string& name) {
    // The columns kept by the engine are not among the collection's fields, so they are answered
    // before the lookup.
    if (name == "id") return FieldKind::Text;
    if (name == "created" || name == "updated") return FieldKind::Date;
    if (const Field* f = c.field(name)) return f->type;
    return std::nullopt;
}

// Makes a "contains" pattern in which the value's own wildcards are taken literally: "5%_a"
// becomes "%5\%\_a%". The query has to name the backslash in its ESCAPE clause for this to work.
std::string like_pattern(const std::string& value) {
    std::string out = "%";
    for (char ch : value) {
        if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
        out += ch;
    }
    return out + "%";
}

// Bounds on a list's filters, well inside SQLite's limits on expression
// depth and bound values.
constexpr std::ptrdiff_t kMaxFilters = 200;
// A single "in" filter binds one value per item, so the bound on filters alone would not limit the
// values.
constexpr std::size_t kMaxFilterValues = 10000;

}  // namespace

// Turns a filter's text into the form the column stores, so that SQLite compares like with like:
// numbers as doubles, booleans as 1 or 0, dates normalised as they are on writing.
Result<SqlValue> parse_filter_value(const std::string& field, FieldKind kind, const std::string& value) {
    auto refuse = [&] {
        return std::unexpected(
            record_bad_query("the filter on " + field + " needs " + kind_words(kind) + ", not \"" + value + "\""));
    };
    switch (kind) {
        case FieldKind::Number: {
            const std::string trimmed(base::trim_ascii_whitespace(value));
            // strtod would also take "inf", "nan" and hexadecimal such as "0x10"; the character
            // check refuses these first.
            if (trimmed.empty() || trimmed.find_first_not_of("+-0123456789.eE") != std::string::npos) return refuse();
            char* end = nullptr;
            errno = 0;
            const double n = std::strtod(trimmed.c_str(), &end);
            // The whole text has to be used up: "1-2" stops after the 1 and is refused. "1e999"
            // overflows to infinity and fails the finite check, while "1e3" passes as 1000.
            if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(n)) return refuse();
            return SqlValue{n};
        }
        case FieldKind::Bool:
            if (value == "1" || value == "true") return SqlValue{std::int64_t{1}};
            if (value == "0" || value == "false") return SqlValue{std::int64_t{0}};
            return refuse();
        case FieldKind::Date: {
            auto normal = normalise_date(value);
            if (!normal) return refuse();
            return SqlValue{*normal};
        }
        // Text, relation and user values are compared as given, with no trimming. A json field
        // does not get here from query_records, which allows it nothing but .null.
        default: return SqlValue{value};
    }
}

// Reads a positive whole number from the pairs. The last of several equal keys wins, and the
// fallback serves only when the key is absent: a key given with empty text is refused.
Result<std::uint32_t> page_number(const QueryPairs& pairs, std::string_view key, std::uint32_t fallback) {
    const std::string* given = nullptr;
    for (const auto& [k, v] : pairs)
        if (k == key) given = &v;
    if (!given) return fallback;
    std::string_view digits = *given;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t n = 0;
    // Ten digits cannot overflow 64 bits. Longer text is already marked invalid, so it does not
    // matter that n may wrap in the loop; leading zeros count towards the ten.
    bool valid = !digits.empty() && digits.size() <= 10;
    for (char ch : digits) {
        if (ch < '0' || ch > '9')
            valid = false;
        else
            n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (!valid || n < 1 || n > 4294967295u)
        return std::unexpected(
            record_bad_query(std::string(key) + " must be a whole number from 1, not \"" + *given + "\""));
    return static_cast<std::uint32_t>(n);
}

// Builds the SQL in two parts, conditions and order, then runs a count and a page read over the
// same conditions. Field names get into the text only after kind_of has recognised them, and
// filter values go in as bound parameters. The first bad pair ends the call before any SQL runs.
Result<RecordPage> query_records(base::Connection& db, const Collections& collections, const std::string& name,
                                 const QueryPairs& pairs) {
    auto it = collections.find(name);
    if (it == collections.end()) return std::unexpected(record_no_collection(name));
    const Collection& c = it->second;
    std::vector<SqlValue> params;
    std::vector<std::string> conditions;
    // Stores a value and returns its placeholder, numbered from 1: the third value pushed is "?3".
    // bind_params relies on this link between position and number.
    auto next = [&](SqlValue v) {
        params.push_back(std::move(v));
        return "?" + std::to_string(params.size());
    };
    // SQLite's own limits (expression depth, bound values) would otherwise
    // fail a long list of filters as an error inside the API.
    const auto filters =
        std::count_if(pairs.begin(), pairs.end(), [](const auto& pair) { return !is_parameter(pair.first); });
    if (filters > kMaxFilters)
        return std::unexpected(record_bad_query("a list takes at most " + std::to_string(kMaxFilters) +
                                                " filters, not " + std::to_string(filters)));
    for (const auto& [key, value] : pairs) {
        if (is_parameter(key)) continue;
        // The key is split at its first point: "price.gte" is field price with operator gte, a
        // plain "price" means eq, and "a.b.c" asks for an operator "b.c" that is not known.
        const auto point = key.find('.');
        const std::string field = key.substr(0, point);
        const std::string op = point == std::string::npos ? "eq" : key.substr(point + 1);
        const auto kind = kind_of(c, field);
        if (!kind)
            return std::unexpected(
                record_bad_query("\"" + field + "\" is not a field of " + c.name + ", so it cannot be filtered on"));
        // Json is stored as serialised text, on which comparing would go by spelling and not by
        // value.
        if (*kind == FieldKind::Json && op != "null")
            return std::unexpected(record_bad_query(field + " is a json field; it can only be asked for .null"));
        const std::string column = quote_ident(field);
        // "ne" uses IS NOT because a row whose column is NULL then counts as different; with <>
        // the comparison would be NULL and the row would be left out.
        static const std::pair<const char*, const char*> kCompare[] = {{"eq", "="},   {"ne", "IS NOT"}, {"gt", ">"},
                                                                       {"gte", ">="}, {"lt", "<"},      {"lte", "<="}};
        const char* compare = nullptr;
        for (const auto& [word, sql] : kCompare)
            if (op == word) compare = sql;
        if (compare) {
            SqlValue v = QV_TRY(parse_filter_value(field, *kind, value));
            conditions.push_back(column + " " + compare + " " + next(std::move(v)));
        } else if (op == "like") {
            // The id passes as text here, while created and updated are dates and are refused.
            if (*kind != FieldKind::Text)
                return std::unexpected(record_bad_query(field + ".like is only for text fields"));
            conditions.push_back(column + " LIKE " + next(like_pattern(value)) + " ESCAPE '\\'");
        } else if (op == "in") {
            std::string list;
            std::size_t start = 0;
            // Runs at least once, so an empty value gives one empty item: a match on empty text
            // for a text field, a refusal for a number. "a,,b" gives three items, and an item
            // cannot itself contain a comma. As the first filter, "1,2" on a number field becomes
            // "IN (?1, ?2)".
            while (true) {
                const auto comma = value.find(',', start);
                const std::string item =
                    value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                SqlValue v = QV_TRY(parse_filter_value(field, *kind, item));
                list += (list.empty() ? "" : ", ") + next(std::move(v));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            // params holds the values of the earlier filters as well, so several lists share this
            // bound.
            if (params.size() > kMaxFilterValues)
                return std::unexpected(record_bad_query("the filters of a list take at most " +
                                                        std::to_string(kMaxFilterValues) + " values in all"));
            conditions.push_back(column + " IN (" + list + ")");
        } else if (op == "null") {
            // Needs no bound value, and works for any kind of field, json included.
            if (value == "1" || value == "true")
                conditions.push_back(column + " IS NULL");
            else if (value == "0" || value == "false")
                conditions.push_back(column + " IS NOT NULL");
            else
                return std::unexpected(record_bad_query(field + ".null needs true or false, not \"" + value + "\""));
        } else {
            return std::unexpected(record_bad_query(
                "\"" + field + "." + op + "\": the filters are eq (or none), ne, gt, gte, lt, lte, like, in and null"));
        }
    }
    std::string where;
    // The first condition brings WHERE and later ones AND, so without filters the text stays empty
    // and the whole collection is listed.
    for (const auto& cond : conditions) where += (where.empty() ? " WHERE " : " AND ") + cond;

    // The row number's one name a field cannot take: a field may be named rowid or oid, which SQLite then
    // reads as the field, but never _rowid_ (a field's name starts with a letter).
    std::string order = "\"created\" DESC, _rowid_ DESC";
    // As with the page number, the last "sort" pair wins.
    const std::string* sort = nullptr;
    for (const auto& [k, v] : pairs)
        if (k == "sort") sort = &v;
    if (sort) {
        // A given sort replaces the newest-first default entirely. "-price,name" becomes price
        // DESC, name ASC, _rowid_ ASC, and a sort of nothing but commas leaves just the row
        // number.
        order.clear();
        std::size_t start = 0;
        while (start <= sort->size()) {
            const auto comma = sort->find(',', start);
            std::string piece(base::trim_ascii_whitespace(
                std::string_view(*sort).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            // One past the size ends the loop after the last piece; a trailing comma leads to one
            // more, empty piece, which is skipped.
            start = comma == std::string::npos ? sort->size() + 1 : comma + 1;
            if (piece.empty()) continue;
            std::string direction = "ASC";
            if (piece[0] == '+' || piece[0] == '-') {
                if (piece[0] == '-') direction = "DESC";
                piece.erase(0, 1);
            }
            // Looked up after the sign is removed, so a lone "-" is refused as an unknown field.
            const auto kind = kind_of(c, piece);
            if (!kind)
                return std::unexpected(
                    record_bad_query("\"" + piece + "\" is not a field of " + c.name + ", so it cannot be sorted on"));
            if (*kind == FieldKind::Json)
                return std::unexpected(record_bad_query(piece + " is a json field; it cannot be sorted on"));
            order += quote_ident(piece) + " " + direction + ", ";
        }
        // The row number settles ties, so records with equal sort values keep one order and do not
        // jump between pages.
        order += "_rowid_ ASC";
    }
    RecordPage page;
    page.page = QV_TRY(page_number(pairs, "page", 1));
    // More than 200 per page is cut, not refused, and the answer reports the size used: 500 comes
    // back as 200.
    page.per_page = std::min<std::uint32_t>(QV_TRY(page_number(pairs, "perPage", 30)), 200);
    // Widened before multiplying, as the largest page number times 200 does not fit in 32 bits.
    // Page 3 with 30 per page skips 60 rows.
    const std::uint64_t offset = (std::uint64_t(page.page) - 1) * page.per_page;

    // Used for the count and for the page, since both carry the same conditions and so the same
    // placeholders.
    auto bind_params = [&](base::Statement& st) -> Status {
        for (std::size_t i = 0; i < params.size(); ++i) QV_TRY(bind_sql_value(st, static_cast<int>(i + 1), params[i]));
        return ok();
    };
    // Total and items come from two statements, so they are sure to agree only if the caller holds
    // a transaction or keeps writers out.
    auto read = [&]() -> Status {
        auto count = db.prepare("SELECT COUNT(*) FROM " + quote_ident(name) + where);
        if (!count) return std::unexpected(record_store_failed(count.error()));
        if (auto b = bind_params(*count); !b) return std::unexpected(record_store_failed(b.error()));
        if (auto r = count->step(); !r) return std::unexpected(record_store_failed(r.error()));
        // COUNT(*) gives a row even for an empty table, so whether step found one is not asked.
        page.total = count->column_int64(0);
        auto rows = db.prepare("SELECT " + record_columns(c) + " FROM " + quote_ident(name) + where + " ORDER BY " +
                               order + " LIMIT " + std::to_string(page.per_page) + " OFFSET " + std::to_string(offset));
        if (!rows) return std::unexpected(record_store_failed(rows.error()));
        if (auto b = bind_params(*rows); !b) return std::unexpected(record_store_failed(b.error()));
        while (true) {
            auto more = rows->step();
            if (!more) return std::unexpected(record_store_failed(more.error()));
            // A page past the end stops here at once: items stays empty while total is still
            // right.
            if (!*more) break;
            page.items.push_back(QV_TRY(record_from_row(c, *rows)));
        }
        return {};
    }();
    if (!read) return std::unexpected(read.error());
    return page;
}

// The json type keeps members sorted by name, which gives the order that page_text writes by hand;
// a member added to one belongs in the other.
nlohmann::json page_json(const RecordPage& page) {
    return nlohmann::json{
        {"items", page.items}, {"page", page.page}, {"perPage", page.per_page}, {"total", page.total}};
}

// Writes the page straight into one string, without first copying the records into a larger JSON
// value as page_json does.
std::string page_text(const RecordPage& page) {
    std::string out;
    out.reserve(64 + page.items.size() * 512);  // one allocation for pages of records of common size
    out += "{\"items\":[";
    for (std::size_t i = 0; i < page.items.size(); ++i) {
        if (i > 0) out += ',';
        base::append_json_value(out, page.items[i]);
    }
    out += "],\"page\":" + std::to_string(page.page) + ",\"perPage\":" + std::to_string(page.per_page) +
           ",\"total\":" + std::to_string(page.total) + "}";
    return out;
}

}  // namespace quorvane::api
