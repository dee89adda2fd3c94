// Endpoint code that meets its memory limit fails its own request and
// nothing else: the engine must survive running out of memory at any step,
// also while it writes the stack trace of the error in flight.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "quorvane/api/code.hpp"
#include "quorvane/api/engine.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace quorvane::api;

std::string outcome_text(const EndpointOutcome& outcome) {
    if (const auto* failure = std::get_if<ApiFailure>(&outcome))
        return std::to_string(failure->status) + " " + failure->code;
    return std::to_string(std::get<EndpointAnswer>(outcome).status);
}

std::string with_size(std::string code, int mib) {
    const std::string mark = "{mib}";
    code.replace(code.find(mark), mark.size(), std::to_string(mib));
    return code;
}

TEST(EndpointMemory, RunningOutOfMemoryFailsTheRequestAndTheNextOneRuns) {
    quorvane::testing::TempDir project;
    auto engine = open_api_engine(project.path());
    ASSERT_TRUE(engine) << engine.error().message;
    struct Case {
        const char* what;
        const char* code;  // {mib}: a size in MiB, tried from 12 to 30
    } cases[] = {
        // Filling the heap until the limit stops it, in steps of {mib} MiB.
        {"a growing heap", R"(export function GET() {
  const kept = [];
  for (let i = 0; i < 100000; i++) kept.push("x".repeat({mib} * 1024 * 1024 + i));
  return kept.length;
})"},
        // The trace of the error repeats the failing function's name: the
        // name fits, the trace being written may, the text made of it not.
        {"a trace that does not fit", R"(function fail() { missing_name; }
Object.defineProperty(fail, "name", { value: "A".repeat({mib} * 1024 * 1024) });
export function GET() { fail(); })"},
        {"a trace that does not fit, in async code", R"(async function fail() { await null; missing_name; }
Object.defineProperty(fail, "name", { value: "B".repeat({mib} * 1024 * 1024) });
export async function GET() { await fail(); })"},
    };
    const std::string fine = "export function GET() { return 'fine'; }\n";
    for (const auto& c : cases) {
        for (int mib = 12; mib <= 30; mib += 2) {
            auto run =
                run_endpoint(*engine, "api/routes/hog.js", with_size(c.code, mib), "GET", {{"path", "/hog"}}, Caller{});
            EXPECT_EQ(outcome_text(run.outcome), "500 code_error") << c.what << ", " << mib << " MiB: " << run.log;
        }
        auto after = run_endpoint(*engine, "api/routes/fine.js", fine, "GET", {{"path", "/fine"}}, Caller{});
        EXPECT_EQ(outcome_text(after.outcome), "200") << c.what << ": " << after.log;
    }
}

}  // namespace
