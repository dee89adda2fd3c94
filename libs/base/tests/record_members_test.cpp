// A record's table read over a parsed object in the table's order: the same
// records, sentences and places as the member readers used one by one.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/json_document.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::base {
namespace {

enum class Shade { Light, Dark };

struct Swatch {
    std::string name;
    std::optional<std::uint32_t> weight;
};

// The initialisers are the values an absent member leaves behind. They have to agree with the
// defaults read_by_hand spells out, such as "untitled", or the two readers drift apart.
struct Palette {
    std::string id;
    std::string title = "untitled";
    bool shared = false;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    Shade shade = Shade::Light;
    std::optional<double> cost;
    std::vector<Swatch> swatches;
    std::optional<OrderedJson> extra;
    std::uint64_t revision = 0;
};

}  // namespace

// The unnamed namespace is closed around these specialisations because one must stand in a
// namespace that encloses its primary template. Spellings follow the order of the enumerators, so
// index 1, "dark", is Shade::Dark.
template <>
struct form::EnumForm<Shade> {
    static constexpr std::string_view expecting = "enum Shade";
    static constexpr std::array<std::string_view, 2> spellings{"light", "dark"};
};

template <>
struct form::RecordForm<Swatch> {
    static constexpr std::string_view expecting = "struct Swatch";
    static constexpr std::array fields{
        field<&Swatch::name>("name", Req),
        field<&Swatch::weight>("weight", Opt, Omit),
    };
};

namespace {

// A reader of its own: a revision is a whole number up to 1000.
Result<std::uint64_t> read_revision(const OrderedJson& object, std::string_view key) {
    // Absence is settled here, before required_unsigned, which would otherwise be asked for a key
    // that is not there.
    if (!object.contains(key)) return 0;
    return required_unsigned(object, key, 1000);
}

// Scales by 100 on the way out, so 0.5 is written as 50.0, and no cost becomes null. The table
// gives cost no matching reader, so a written cost does not read back as the same number.
OrderedJson write_cost(const std::optional<double>& cost) { return cost ? OrderedJson(*cost * 100) : OrderedJson(); }

}  // namespace

// The order of the entries is the order of the written keys. It also has to match read_by_hand,
// because with two bad members the one read first supplies the error. Omit leaves an empty note or
// extra out of the output, whereas cost, without it, is written as null.
template <>
struct form::RecordForm<Palette> {
    static constexpr std::string_view expecting = "struct Palette";
    static constexpr std::array fields{
        field<&Palette::id>("id", Req),
        field<&Palette::title>("title", Def),
        field<&Palette::shared>("shared", Opt),
        field<&Palette::note>("note", Opt, Omit),
        field<&Palette::tags>("tags", Def),
        field<&Palette::shade>("shade", Def),
        field<&Palette::cost, nullptr, write_cost>("cost", Opt),
        field<&Palette::swatches>("swatches", Def),
        field<&Palette::extra>("extra", Opt, Omit),
        field<&Palette::revision, read_revision>("revision", Def),
    };
};

namespace {

// The same record read by hand, member by member, as the readers did before
// the tables: what the table must answer, sentence for sentence.
Result<Palette> read_by_hand(const OrderedJson& value) {
    // Each QV_TRY leaves the function with the first error, so the order of these statements
    // decides which sentence a text with several faults gets. For {"id":5,"title":6} that is the
    // one about id.
    QV_TRY(expect_object(value, "struct Palette"));
    Palette out;
    out.id = QV_TRY(required_string(value, "id"));
    out.title = QV_TRY(defaulted_string(value, "title", "untitled"));
    // A missing value collapses to false here, so the record cannot tell "not given" from "given
    // as false".
    out.shared = QV_TRY(optional_bool(value, "shared")).value_or(false);
    out.note = QV_TRY(optional_string(value, "note"));
    out.tags = QV_TRY(string_list(value, "tags", Presence::Defaulted));
    static constexpr std::string_view kShades[] = {"light", "dark"};
    // word_member answers with an index into kShades, which the cast turns into the enumerator.
    // That holds only while kShades and Shade list their values in the same order. With no index,
    // the initial Light stays.
    if (auto shade = QV_TRY(word_member(value, "shade", Presence::Defaulted, kShades, "enum Shade")))
        out.shade = static_cast<Shade>(*shade);
    out.cost = QV_TRY(optional_number(value, "cost"));
    // A null pointer means there is no list to read, and swatches stays empty. The path is worked
    // out up front so that the type error can name the place of the member.
    if (const OrderedJson* list = QV_TRY(find_member_as(value, "swatches", Presence::Defaulted))) {
        const std::string path = json_member_path(value, "swatches");
        if (!list->is_array()) return std::unexpected(member_type_error(*list, "a sequence", path));
        for (const auto& item : *list) {
            QV_TRY(expect_object(item, "struct Swatch"));
            Swatch swatch;
            swatch.name = QV_TRY(required_string(item, "name"));
            swatch.weight = QV_TRY(optional_unsigned<std::uint32_t>(item, "weight"));
            out.swatches.push_back(std::move(swatch));
        }
    }
    out.extra = QV_TRY(optional_value(value, "extra"));
    out.revision = QV_TRY(read_revision(value, "revision"));
    return out;
}

// The same names in the same order as the Palette table. A member added there belongs here and in
// read_by_hand as well.
static constexpr std::string_view kMembers[] = {"id",    "title", "shared",   "note",  "tags",
                                                "shade", "cost",  "swatches", "extra", "revision"};

// Each text is read by hand and by the table, with and without a decode session, and the two must
// agree on success, on error message and kind, and on the record.
TEST(RecordMembers, ReadsAsTheMemberReadersDoWithAndWithoutPlaces) {
    // The first two texts are a minimal and a full record; most of the others spoil one thing.
    // 4294967296 is 2^32, one more than a uint32 weight can hold, and 1001 is one past the limit
    // in read_revision. The last four are not objects at all.
    const std::string texts[] = {
        R"({"id":"p"})",
        R"({"id":"p","title":"T","shared":null,"note":"n","tags":["a","b"],"shade":"dark","cost":1.5,)"
        R"("swatches":[{"name":"s","weight":3},{"name":"t"}],"extra":{"k":[1]},"revision":7})",
        R"({"title":"T"})",
        R"({"id":5,"title":6})",
        R"({"id":"p","title":null})",
        R"({"id":"p","shared":"yes"})",
        R"({"id":"p","tags":["a",2]})",
        R"({"id":"p","tags":null})",
        R"({"id":"p","shade":"dim"})",
        R"({"id":"p","shade":1})",
        R"({"id":"p","cost":"x"})",
        R"({"id":"p","swatches":{}})",
        R"({"id":"p","swatches":[5]})",
        R"({"id":"p","swatches":[{"weight":1}]})",
        R"({"id":"p","swatches":[{"name":"s","weight":-1}]})",
        R"({"id":"p","swatches":[{"name":"s","weight":4294967296}]})",
        R"({"id":"p","revision":1001})",
        R"({"id":"p","swatches":[{"name":"s","name":"t"}]})",
        R"(["p","T",true])",
        R"(["p"])",
        R"([])",
        R"(7)",
    };
    for (const auto& text : texts) {
        for (bool placed : {true, false}) {
            auto read = [&](auto reader) -> Result<Palette> {
                // Declared ahead of the parse and the reader, so that the session is alive during
                // both. In the run without places it stays empty.
                std::optional<JsonDecodeSession> session;
                if (placed) session.emplace();
                // The plain parse is wrapped in Result so that both arms of the conditional have
                // one type. If read_record refuses the text, its error is returned before the
                // reader runs.
                const auto value = placed ? read_record(text, kMembers, "struct Palette")
                                          : Result<OrderedJson>(OrderedJson::parse(text));
                if (!value) return std::unexpected(value.error());
                return reader(*value);
            };
            const auto want = read(read_by_hand);
            const auto got = read(form::read_record_object<Palette>);
            // This must stop the test on a mismatch, because the lines below take error() or the
            // value from both results, and taking the side that is not there is undefined.
            ASSERT_EQ(got.has_value(), want.has_value()) << text << (want ? "" : " wants " + want.error().message);
            if (!want) {
                EXPECT_EQ(got.error().message, want.error().message) << text;
                EXPECT_EQ(got.error().kind, want.error().kind) << text;
                continue;
            }
            // Palette has no equality operator, so the records are compared through their JSON.
            // The scaling of cost applies to both sides alike.
            EXPECT_EQ(form::to_ordered_json(*got).dump(), form::to_ordered_json(*want).dump()) << text;
        }
    }
}

TEST(RecordMembers, WritesInTheTablesOrderWithItsChoicesOfAbsence) {
    Palette palette;
    palette.id = "p";
    // An untouched record shows the treatment of absence: note and extra have no key, cost is
    // null, and the empty lists are still written.
    EXPECT_EQ(form::to_ordered_json(palette).dump(),
              R"({"id":"p","title":"untitled","shared":false,"tags":[],"shade":"light","cost":null,)"
              R"("swatches":[],"revision":0})");
    palette.note = "n";
    palette.cost = 0.5;
    palette.swatches = {Swatch{"s", 2}, Swatch{"t", std::nullopt}};
    palette.extra = OrderedJson::parse(R"({"z":1,"a":2})");
    // The second swatch has no weight and so no such key. In extra, z stays ahead of a, which
    // shows that the order of insertion is kept and keys are not sorted.
    EXPECT_EQ(form::to_ordered_json(palette).dump(),
              R"({"id":"p","title":"untitled","shared":false,"note":"n","tags":[],"shade":"light","cost":50.0,)"
              R"("swatches":[{"name":"s","weight":2},{"name":"t"}],"extra":{"z":1,"a":2},"revision":0})");
    const auto back = form::read_record_object<Palette>(form::to_ordered_json(palette));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->swatches.size(), 2u);
    EXPECT_EQ(back->note, "n");
}

}  // namespace
}  // namespace quorvane::base
