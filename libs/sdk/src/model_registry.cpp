/*
 * Builds the table of bundled model configs, keyed by model id, and looks models up in it. Loading
 * takes the files in order and skips one that doesn't fit, so a bad file costs its own model and
 * not the table. Each load draws a new hash seed, so iteration order may differ between
 * registries.
 */
#include "quorvane/sdk/model_registry.hpp"

#include <cstdio>
#include <random>

#include "quorvane/base/text.hpp"

namespace quorvane::sdk {

std::size_t SeededStringHash::operator()(const std::string& text) const {
    // FNV-1a over the seed's bytes, then the text's.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](unsigned char byte) {
        h ^= byte;
        h *= 0x100000001b3ULL;
    };
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(seed >> (8 * i)));
    for (unsigned char c : text) mix(c);
    return static_cast<std::size_t>(h);
}

namespace {

std::uint64_t fresh_seed() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine();
}

// A bare ".json" is turned away by `dot > 0`. Without the npos test a file named "json" would
// pass, since npos + 1 wraps to 0 and substr(0) is the whole name.
bool has_json_extension(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

}  // namespace

ModelRegistry model_registry_load(std::span<const BuiltinModelFile> files,
                                  const std::function<void(const std::string&)>& warn) {
    ModelRegistry registry(0, SeededStringHash{fresh_seed()});
    for (const auto& file : files) {
        if (!has_json_extension(file.name)) continue;
        if (!base::is_valid_utf8(file.contents)) continue;
        auto config = parse_model_config(file.contents);
        if (!config) {
            if (warn) warn("Failed to parse bundled model " + std::string(file.name) + ": " + config.error().message);
            continue;
        }
        // Copied out before the config is moved from. Of two files with the same model id, the
        // later one stays.
        std::string key = config->model_id;
        registry.insert_or_assign(std::move(key), std::move(*config));
    }
    return registry;
}

ModelRegistry model_registry_load() {
    return model_registry_load(builtin_model_files(),
                               [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

// A unified id wins over a plain model id. The map is keyed by the plain id, so the unified one
// takes a walk over the entries.
std::optional<ResolvedModel> model_registry_find(const ModelRegistry& registry, std::string_view name) {
    const ModelConfig* found = nullptr;
    for (const auto& [id, config] : registry) {
        if (unified_model_id(config) == name) {
            found = &config;
            break;
        }
    }
    if (!found) {
        auto it = registry.find(std::string(name));
        if (it != registry.end()) found = &it->second;
    }
    if (!found) return std::nullopt;
    return ResolvedModel{found->provider, found->model_id};
}

}  // namespace quorvane::sdk
