// Go-to-definition for many places at once.
//
//   qv_bench_definitions <index database>
//     Reads one JSON object per line from standard input, {"file": ...,
//     "line": ..., "col": ...} (the route's parameters), and prints one
//     JSON line per place: the route's answer, or null when it finds none.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/core/store/store.hpp"
#include "quorvane/core/store/symbols.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <index database>\n", argv[0]);
        return 2;
    }
    auto store = quorvane::core::Store::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().display().c_str());
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const auto place = nlohmann::json::parse(line, nullptr, false);
        if (place.is_discarded()) {
            std::cout << "null\n";
            continue;
        }
        auto found = quorvane::core::definition_at(*store, place.value("file", std::string()), place.value("line", 0),
                                                   place.value("col", 0));
        if (!found) {
            std::fprintf(stderr, "%s\n", found.error().display().c_str());
            return 1;
        }
        std::cout << (*found ? (*found)->to_json().dump() : std::string("null")) << "\n";
    }
    return 0;
}
