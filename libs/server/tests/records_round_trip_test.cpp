/*
 * Runs a table of shared records through writing and reading back, then checks what their readers
 * refuse or ignore. Each row holds a closure that calls round_trips, which compares the compact
 * text exactly, member order included, before it reads that text and compares the records. The
 * later tests cover what a round trip cannot show: wrong shapes, out-of-range numbers, unknown
 * members and explicit nulls.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorvane/server/records/api_request_log.hpp"
#include "quorvane/server/records/envelope_error.hpp"
#include "quorvane/server/records/folder_path.hpp"
#include "quorvane/server/records/hearing_model.hpp"
#include "quorvane/server/records/instruction_entry.hpp"
#include "quorvane/server/records/memory_ingest.hpp"
#include "quorvane/server/records/symbol_ref.hpp"
#include "quorvane/server/records/tool_list.hpp"
#include "records_round_trip.hpp"

namespace quorvane::server {
namespace {

using testing::refuses;
using testing::round_trips;
using testing::RoundTripCase;

class SharedRecords : public ::testing::TestWithParam<RoundTripCase> {};

// The row's closure is run here, not when the table is built, so a failing record is reported
// under its own test name.
TEST_P(SharedRecords, RoundTrip) {
    EXPECT_TRUE(GetParam().check());
}

// The using declarations above leave out the helper of the same name in the testing namespace, so
// the rows below call this one.
RoundTripCase rt(std::string name, std::function<::testing::AssertionResult()> check) {
    return {std::move(name), std::move(check)};
}

// Row names become test names: keep them unique and made of letters, digits and underscores.
// Optional members come in pairs of rows, one without the value and one with it, because an absent
// value must leave no trace in the text, not even a null.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedRecords,
    ::testing::Values(
        rt("folder_path", [] { return round_trips(FolderPath{"/home/u/new"}, R"({"path":"/home/u/new"})"); }),
        rt("hearing_model",
           [] { return round_trips(HearingModel{"nova-3", "Nova 3", ""}, R"({"id":"nova-3","name":"Nova 3","note":""})"); }),
        rt("instruction_manual",
           [] {
               // The enum is written as a lower-case word; the capitalised "Manual" is refused
               // further down.
               return round_trips(InstructionEntry{"style", "How to write", "Use tabs.", InstructionType::Manual},
                                  R"({"name":"style","description":"How to write","body":"Use tabs.","type":"manual"})");
           }),
        rt("instruction_auto",
           [] {
               return round_trips(InstructionEntry{"a", "b", "c", InstructionType::Auto},
                                  R"({"name":"a","description":"b","body":"c","type":"auto"})");
           }),
        rt("envelope_error",
           [] { return round_trips(EnvelopeError{"timeout", "No answer."}, R"({"code":"timeout","message":"No answer."})"); }),
        rt("symbol_ref_without_kind",
           [] { return round_trips(SymbolRef{"main", "src/a.cpp", 7, std::nullopt}, R"({"name":"main","path":"src/a.cpp","line":7})"); }),
        rt("symbol_ref_with_kind",
           [] {
               // The largest 32-bit line number, 4294967295, must survive both ways. One more is
               // refused in ReadersRefuseWrongShapes, so the two tests together fix the upper
               // bound.
               return round_trips(SymbolRef{"f", "b.rs", std::numeric_limits<std::uint32_t>::max(), "function"},
                                  R"({"name":"f","path":"b.rs","line":4294967295,"kind":"function"})");
           }),
        rt("tool_list",
           [] {
               // A tool is carried as ordered JSON. "z" stands before "a" on purpose: storing it
               // in a key-sorted object would swap them and fail the text comparison.
               return round_trips(ToolList{{OrderedJson::parse(R"({"name":"read_file","z":1,"a":2})")}},
                                  R"({"tools":[{"name":"read_file","z":1,"a":2}]})");
           }),
        rt("tool_list_empty", [] { return round_trips(ToolList{}, R"({"tools":[]})"); }),
        rt("tool_run_success_without_data", [] { return round_trips(ToolRunResult{true, std::nullopt, std::nullopt}, R"({"success":true})"); }),
        rt("tool_run_success_with_data",
           [] {
               // "b" before "a" checks the same kept order for the result's data.
               return round_trips(ToolRunResult{true, OrderedJson::parse(R"({"b":[1,2],"a":"x"})"), std::nullopt},
                                  R"({"success":true,"data":{"b":[1,2],"a":"x"}})");
           }),
        rt("tool_run_failure",
           [] { return round_trips(ToolRunResult{false, std::nullopt, "No such file."}, R"({"success":false,"error":"No such file."})"); }),
        rt("agent_ref", [] { return round_trips(AgentRef{"a1", "Scout"}, R"({"id":"a1","name":"Scout"})"); }),
        rt("name_and_description",
           [] { return round_trips(NameAndDescription{"repo", "The code"}, R"({"name":"repo","description":"The code"})"); }),
        rt("memory_turn_bare",
           [] { return round_trips(MemoryTurn{"user", "hi", false, std::nullopt, std::nullopt}, R"({"role":"user","text":"hi"})"); }),
        rt("memory_turn_full",
           [] {
               // All optional members are present here. The bare row shows the other side: a false
               // `context` is omitted rather than written as false, and reading the text without
               // it gives false again.
               return round_trips(MemoryTurn{"assistant", "ok", true, "2026-01-02T03:04:05Z", "m1"},
                                  R"({"role":"assistant","text":"ok","context":true,"at":"2026-01-02T03:04:05Z","model":"m1"})");
           }),
        rt("memory_turn_model_only",
           [] { return round_trips(MemoryTurn{"user", "x", false, std::nullopt, "m"}, R"({"role":"user","text":"x","model":"m"})"); }),
        rt("api_log_minimal",
           [] {
               return round_trips(ApiRequestLogEntry{1, "t", "GET", "/items", 200, 3, {}, {}, {}},
                                  R"({"seq":1,"at":"t","method":"GET","path":"/items","status":200,"ms":3})");
           }),
        rt("api_log_full",
           [] {
               // The sequence number is the largest 64-bit value, 18446744073709551615. A double
               // cannot hold it exactly, so passing it through floating point on the way out or in
               // would fail here.
               return round_trips(
                   ApiRequestLogEntry{std::numeric_limits<std::uint64_t>::max(), "t", "POST", "/x", 500, 0, "boom", "{}", "line"},
                   R"({"seq":18446744073709551615,"at":"t","method":"POST","path":"/x","status":500,"ms":0,"error":"boom","body":"{}","log":"line"})");
           })),
    [](const auto& info) { return info.param.name; });

// The six are seq, at, method, path, status and ms. Counting members catches an optional that is
// written as null instead of being left out.
TEST(SharedRecords, ApiRequestLogEntryWithoutOptionalsHasSixMembers) {
    OrderedJson written = ApiRequestLogEntry{9, "t", "GET", "/", 204, 1, {}, {}, {}};
    EXPECT_EQ(written.size(), 6u);
}

// refuses passes only when the text is valid JSON, the error kind is InvalidInput and the message
// contains the given part. The parts are kept short, so the rest of a sentence may change without
// breaking this test.
TEST(SharedRecords, ReadersRefuseWrongShapes) {
    EXPECT_TRUE(refuses<FolderPath>(R"({})", "missing field `path`"));
    EXPECT_TRUE(refuses<FolderPath>(R"([])", "expected struct FolderPath"));
    EXPECT_TRUE(refuses<InstructionEntry>(R"({"name":"a","description":"b","body":"c","type":"Manual"})",
                                          "unknown variant `Manual`"));
    // 4294967296 is one above the 32-bit maximum. It must be refused with the field's name, not
    // wrapped round to 0.
    EXPECT_TRUE(refuses<SymbolRef>(R"({"name":"a","path":"b","line":4294967296})", "field `line`"));
    EXPECT_TRUE(refuses<SymbolRef>(R"({"name":"a","path":"b","line":-1})", "expected an unsigned integer"));
    EXPECT_TRUE(refuses<SymbolRef>(R"({"name":"a","path":"b","line":1.5})", "floating point"));
    EXPECT_TRUE(refuses<ToolList>(R"({"tools":{}})", "expected a sequence"));
    EXPECT_TRUE(refuses<ToolRunResult>(R"({"data":1})", "missing field `success`"));
    EXPECT_TRUE(refuses<MemoryTurn>(R"({"role":"user","text":"x","context":"yes"})", "expected a boolean"));
    // 70000 does not fit the status field, and the error has to say which field was at fault.
    EXPECT_TRUE(refuses<ApiRequestLogEntry>(R"({"seq":1,"at":"t","method":"GET","path":"/","status":70000,"ms":1})",
                                            "field `status`"));
}

// An explicit null for `kind` reads the same as leaving it out, and the unknown "zzz" is skipped
// although it comes first. Writing this record again therefore gives a shorter text than the one
// read.
TEST(SharedRecords, ReadersIgnoreUnknownMembersAndNullOptionals) {
    auto read = SymbolRef::from_json(OrderedJson::parse(R"({"zzz":1,"name":"a","path":"b","line":2,"kind":null})"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (SymbolRef{"a", "b", 2, std::nullopt}));
}

}  // namespace
}  // namespace quorvane::server
