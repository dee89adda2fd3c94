// qv_bench_modelslab [ROUNDS] — times turning a ModelsLab search list of
// 2,000 entries (with repeats, pictures and records of outside providers
// whose extra facts arrive as JSON text) into catalog models: repeated ids
// dropped, then every entry converted with its record. Median and slowest
// of ROUNDS (default 20), ms.
// Target on the development machine: under 50 ms.
// Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/providers/modelslab.hpp"

using Json = nlohmann::json;
using namespace quorvane::server;

namespace {

std::vector<Json> entries(int count) {
    std::vector<Json> out;
    for (int i = 0; i < count; ++i) {
        const int id = i % 10 == 9 ? i - 1 : i;  // every tenth entry repeats its neighbour
        out.push_back({{"model_id", " model-" + std::to_string(id) + " "},
                       {"status", "model_ready"},
                       {"model_category", i % 7 == 0 ? "image" : "llm"},
                       {"model_name", "Model " + std::to_string(id)},
                       {"description", "**Strong** general model[" + std::to_string(i % 9) +
                                           "] with long context, tools and a steady hand at code review work."},
                       {"created_at", "2025-06-01T10:00:00.250+02:00"}});
    }
    return out;
}

Json record(int i) {
    Json extra{{"output_modalities", {"text"}},
               {"input_modalities", {"text", "image"}},
               {"supported_parameters", {"tools", "reasoning", "temperature"}},
               {"context_length", 131072}};
    return {{"model_provider", i % 2 ? "openai" : "modelslab"},
            {"model_name", "Record " + std::to_string(i)},
            {"price_per_input_token", "0.0000003"},
            {"price_per_output_token", 0.0000012},
            {"extra_2", extra.dump()}};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::vector<Json> list = entries(2000);
    std::vector<std::optional<Json>> records;
    for (int i = 0; i < 2000; ++i) records.push_back(record(i));

    std::vector<double> times;
    std::size_t kept = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto unique = unique_modelslab_entries(list);
        std::vector<CatalogModel> models;
        for (std::size_t i = 0; i < unique.size(); ++i) {
            if (auto model = modelslab_catalog_model(unique[i], records[i])) models.push_back(std::move(*model));
        }
        kept = models.size();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const Json out{{"entries", list.size()},
                   {"models", kept},
                   {"median_ms", times[times.size() / 2]},
                   {"slowest_ms", times.back()}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
