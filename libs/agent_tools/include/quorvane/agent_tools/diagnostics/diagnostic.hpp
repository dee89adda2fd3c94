#pragma once
// One finding of a type-checker, and the readers that take it from one line
// of the TypeScript compiler's plain output or of cargo's JSON messages.
// Neither reader fails: a line that is not an error or warning gives nothing.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

// JSON: {"code" (left out when none), "col", "line", "message", "path", "severity"}.
struct Diagnostic {
    std::string path;        // as the checker printed it; empty for tsc's global errors
    std::uint64_t line = 0;  // 0 when not given
    std::uint64_t col = 0;
    std::string severity;             // "error" or "warning"
    std::optional<std::string> code;  // TS2304, E0308, a lint name
    std::string message;

    bool operator==(const Diagnostic&) const = default;
    nlohmann::json to_json() const;
};

// «src/app.ts(12,5): error TS2304: Cannot find name 'x'.» and
// «error TS6053: File 'a.ts' not found.»; the path is cut at its last "(".
std::optional<Diagnostic> parse_tsc_line(std::string_view line);

// A "compiler-message" line of `cargo check --message-format=json` whose
// level is error or warning, located at its primary span (else its first).
std::optional<Diagnostic> parse_cargo_message(std::string_view line);

}  // namespace quorvane::agent_tools
