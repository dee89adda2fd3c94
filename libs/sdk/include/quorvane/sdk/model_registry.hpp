#pragma once
// The built-in model configurations, compiled into the library, and the
// lookup that turns a model name (a unified model ID such as
// "openrouter:gpt-4o-mini", or a bare model id) into the provider key and the
// model id. Nothing is read from disk; the set changes only with a build.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorvane/sdk/model_config.hpp"

namespace quorvane::sdk {

struct BuiltinModelFile {
    std::string_view name;      // e.g. "openrouter-gpt-4o-mini.json"
    std::string_view contents;  // UTF-8 JSON text with CRLF line ends
};

// The built-in files in loading order (alphabetical by name).
std::span<const BuiltinModelFile> builtin_model_files();

// String hashing with a seed drawn per registry, so the iteration order is
// unspecified and differs between registries.
struct SeededStringHash {
    std::uint64_t seed = 0;
    std::size_t operator()(const std::string& text) const;
};

using ModelRegistry = std::unordered_map<std::string, ModelConfig, SeededStringHash>;

// Loads the built-in files. A file whose name does not end in ".json" or
// whose contents are not UTF-8 is skipped silently; one that does not read as
// a configuration is reported on standard error ("Failed to parse bundled
// model <file>: <reason>") and skipped; a later file replaces an earlier one
// with the same model id.
ModelRegistry model_registry_load();
// The same over any table of files; reports go to `warn` (one line each, no line feed).
ModelRegistry model_registry_load(std::span<const BuiltinModelFile> files,
                                  const std::function<void(const std::string&)>& warn);

struct ResolvedModel {
    std::string provider;
    std::string model_id;
    bool operator==(const ResolvedModel&) const = default;
};

// First a configuration whose unified model ID equals `name`, then one whose
// model id does; exact, case-sensitive, untrimmed. Nothing for any other name.
std::optional<ResolvedModel> model_registry_find(const ModelRegistry& registry, std::string_view name);

}  // namespace quorvane::sdk
