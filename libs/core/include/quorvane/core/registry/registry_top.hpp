#pragma once
// The top level of the project registry file (~/.quorvane/projects.json):
// which texts are a registry at all, and the list of entries in file order.
//
// Two forms are read: an object whose required member "projects" (once) is
// the array of entries, other members being read past; or an array whose only
// element is that array. Failures carry the reader's sentence followed by
// " at line L column C", the place where reading stopped, e.g.
//   "missing field `projects` at line 1 column 2"
//   "invalid length 0, expected struct ProjectRegistry with 1 element at line 1 column 2"
//   "duplicate field `projects` at line 3 column 13"
//   "invalid type: string \"x\", expected struct ProjectRegistry at line 1 column 3"
//   "trailing characters at line 2 column 1"
//
// The entries themselves belong to the project registry services: they plug
// in their entry type and its reader through the seam below.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/core_error.hpp"

namespace quorvane::core {

// Reads one element of "projects" (strictly parsed: an object that repeats a
// key never gets here) into an entry, or refuses it (the Error's message is
// the refusal); a refusal fails the whole registry text, at the place right
// after that element.
template <typename Entry>
using ProjectEntryReader = std::function<Result<Entry>(const nlohmann::json& element)>;

// The registry as read: its entries in file order.
template <typename Entry>
struct ProjectRegistryOf {
    std::vector<Entry> projects;
};

// Walks the registry text and hands every entry element to `visit` in file
// order; `visit` returns a message to refuse the element. Error kind Parse,
// the message as described above.
Status scan_project_registry(std::string_view text,
                             const std::function<std::optional<std::string>(const nlohmann::json& element)>& visit);

// The whole registry text to a registry, each element read by `read_entry`.
template <typename Entry>
Result<ProjectRegistryOf<Entry>> parse_project_registry(std::string_view text,
                                                        const ProjectEntryReader<Entry>& read_entry) {
    ProjectRegistryOf<Entry> registry;
    auto scanned = scan_project_registry(text, [&](const nlohmann::json& element) -> std::optional<std::string> {
        auto entry = read_entry(element);
        if (!entry) return std::move(entry).error().message;
        registry.projects.push_back(std::move(*entry));
        return std::nullopt;
    });
    if (!scanned) return std::unexpected(std::move(scanned).error());
    return registry;
}

}  // namespace quorvane::core
