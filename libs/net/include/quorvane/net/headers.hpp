#pragma once
// HTTP header fields: an ordered list of name/value pairs whose names compare
// without regard to ASCII case. Repeated fields are kept in arrival order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::net {

// ASCII case-insensitive equality, as HTTP field names and tokens compare.
bool iequals(std::string_view a, std::string_view b);

class Headers {
public:
    using Entry = std::pair<std::string, std::string>;

    // The first value of `name`, if present.
    std::optional<std::string_view> get(std::string_view name) const;
    // The first value of `name`, or `fallback`.
    std::string_view value_or(std::string_view name, std::string_view fallback) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    bool contains(std::string_view name) const;
    // True when a comma-separated list in any `name` field holds `token`
    // (compared without regard to ASCII case): "Connection: keep-alive, Upgrade".
    bool has_token(std::string_view name, std::string_view token) const;

    // Replaces every field named `name` with one field.
    void set(std::string name, std::string value);
    // Appends a field, keeping any earlier ones of the same name.
    void add(std::string name, std::string value);
    void remove(std::string_view name);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace quorvane::net
