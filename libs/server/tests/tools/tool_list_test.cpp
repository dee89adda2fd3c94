/*
 * Checks that the tool list and tool run records survive a trip through JSON text unchanged, and
 * that texts of the wrong shape are refused. The round trips are named cases run by one
 * parameterised test, so a new form needs just another entry in the list.
 */
#include <gtest/gtest.h>

#include "quorvane/server/tools/tool_list.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::refuses;
using testing::round_trips;
using testing::rt;

using ToolListForms = testing::RoundTrips;

TEST_P(ToolListForms, RoundTrip) { EXPECT_TRUE(GetParam().check()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolListForms,
    ::testing::Values(rt("tool_list",
                         [] {
                             // The members stand as z before a on purpose: a JSON type that sorted
                             // them would change the text.
                             return round_trips(
                                 ToolList{{base::OrderedJson::parse(R"({"name":"read_file","z":1,"a":2})")}},
                                 R"({"tools":[{"name":"read_file","z":1,"a":2}]})");
                         }),
                      rt("tool_list_empty", [] { return round_trips(ToolList{}, R"({"tools":[]})"); }),
                      rt("tool_run_success_without_data",
                         [] {
                             // Empty optionals are left out of the text, not written as null.
                             return round_trips(ToolRunResult{true, std::nullopt, std::nullopt}, R"({"success":true})");
                         }),
                      rt("tool_run_success_with_data",
                         [] {
                             return round_trips(
                                 ToolRunResult{true, base::OrderedJson::parse(R"({"b":[1,2],"a":"x"})"), std::nullopt},
                                 R"({"success":true,"data":{"b":[1,2],"a":"x"}})");
                         }),
                      rt("tool_run_failure",
                         [] {
                             return round_trips(ToolRunResult{false, std::nullopt, "No such file."},
                                                R"({"success":false,"error":"No such file."})");
                         })),
    testing::case_name);

TEST(ToolListForms, ReadersRefuseWrongShapes) {
    // The second argument is a fragment of the refusal, not the full sentence.
    EXPECT_TRUE(refuses<ToolList>(R"({"tools":{}})", "expected a sequence"));
    EXPECT_TRUE(refuses<ToolRunResult>(R"({"data":1})", "missing field `success`"));
}

}  // namespace
}  // namespace quorvane::server
