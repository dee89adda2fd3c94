/*
 * Checks the JSON form of tabs and sessions in two stages, without a database. Tab::from_json and
 * SessionWrite::read decide whether the shape and types fit; check_layer_stack and check_session
 * then judge what a well-formed value says. Between them stands tab_asset_hashes, which collects
 * the assets a tab refers to. The cases are built from one small base tab with raw JSON added to
 * it, so each varies little from a valid document.
 */
#include <gtest/gtest.h>

#include "quorvane/server/media_editor/tab_document.hpp"

namespace quorvane::server {
namespace {

// Its "p" is an asset reference, which is why p appears in each expected set built from this
// layer. Optional keys are left out so that defaults can be tested.
const char* kLayer = R"({"id":"l1","name":"Background","kind":"pixels","x":0,"y":0,"width":4,"height":4,
                          "visible":true,"opacity":1,"blend":"normal","pixels":"p"})";

// The extra text lands after the layers array and must begin with a comma. The view is given as
// null because the key itself may not be absent.
std::string tab_with(const std::string& extra) {
    return R"({"id":"t1","width":4,"height":4,"active_layer_id":"l1","view":null,"layers":[)" + std::string(kLayer) +
           "]" + extra + "}";
}

// The front argument is raw JSON such as ,"front":"t1" and not a bare id; the empty default leaves
// the key out.
Result<SessionWrite> session(const std::string& tabs, const std::string& front = "") {
    return SessionWrite::read(R"({"tabs":[)" + tabs + "]" + front + "}");
}

TEST(TabDocument, DefaultsNullsAndAbsentKeysReadAsDocumented) {
    // Null and a missing key read alike for these optional fields, and the undeclared "extra" is
    // ignored.
    auto tab = Tab::from_json(MediaJson::parse(tab_with(R"(,"title":null,"source":null,"selection":null,"extra":1)")));
    ASSERT_TRUE(tab) << tab.error().message;
    EXPECT_FALSE(tab->title);
    EXPECT_FALSE(tab->source);
    EXPECT_FALSE(tab->selection);
    EXPECT_TRUE(tab->view.is_null());
    EXPECT_EQ(tab->history.dropped, 0);
    EXPECT_TRUE(tab->history.done.empty());
    EXPECT_FALSE(tab->kept);
    const Layer& layer = tab->layers.at(0);
    // An absent flag reads as true here, unlike the five flags around it, so a mask applies unless
    // it is switched off.
    EXPECT_TRUE(layer.mask_enabled);
    EXPECT_FALSE(layer.lock_pixels || layer.lock_position || layer.background || layer.clipped);
    EXPECT_DOUBLE_EQ(layer.x, 0.0);

    // Written back: every key in declaration order, nothing undeclared, absent as null.
    const MediaJson written = to_json(*tab);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "width", "height", "active_layer_id", "source", "view",
                                              "selection", "layers", "history", "kept", "thumb"}));
    // The base layer was given 11 keys and is written with 22, the absent ones included.
    EXPECT_EQ(written["layers"][0].size(), 22u);
    EXPECT_TRUE(written["thumb"].is_null());
    EXPECT_EQ(written["history"].dump(), R"({"dropped":0,"done":[],"undone":[]})");
    // Reads the written form back and writes it once more. Equality shows that the nulls put in
    // for absent values are accepted on the way in.
    auto again = Tab::from_json(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_json(*again), written);
}

TEST(TabDocument, RefusedShapes) {
    // A fragment of the message is enough to match. Null is refused for history and kept although
    // both may be left out, and view is the reverse: null is fine, leaving it out is not. The
    // width 9223372036854775808 is 2 to the 63rd, one more than a signed 64-bit integer can hold.
    const struct {
        std::string json;
        std::string error;
    } cases[] = {
        {tab_with(R"(,"history":null)"), "expected struct History"},
        {tab_with(R"(,"kept":null)"), "kept"},
        {R"({"id":"t1","width":4,"height":4,"active_layer_id":"l1","layers":[]})", "missing field `view`"},
        {R"({"id":"t1","width":4.5,"height":4,"active_layer_id":"l1","view":1,"layers":[]})", "width"},
        {R"({"id":"t1","width":9223372036854775808,"height":4,"active_layer_id":"l1","view":1,"layers":[]})",
         "expected i64"},
        {R"({"id":"t1","width":4,"height":4,"active_layer_id":null,"view":1,"layers":[]})", "active_layer_id"},
    };
    for (const auto& c : cases) {
        auto tab = Tab::from_json(MediaJson::parse(c.json));
        ASSERT_FALSE(tab) << c.json;
        EXPECT_NE(tab.error().message.find(c.error), std::string::npos) << tab.error().message;
    }
    // Reading checks the type, not the range, so a width of -5 gets through. Sizes are judged
    // later, by check_session.
    auto negative = Tab::from_json(
        MediaJson::parse(R"({"id":"t1","width":-5,"height":4,"active_layer_id":"l1","view":1,"layers":[]})"));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->width, -5);
}

TEST(TabDocument, SessionEntriesAreToldApartByShape) {
    // An entry with just these two keys is a SameTab whatever the flag says and in whichever order
    // they come. The value false is read here and refused later by check_session.
    auto same = session(R"({"unchanged":false,"id":"t1"})");
    ASSERT_TRUE(same) << same.error().message;
    ASSERT_TRUE(std::holds_alternative<SameTab>(same->tabs.at(0)));
    EXPECT_FALSE(std::get<SameTab>(same->tabs[0]).unchanged);

    // One key too many for a SameTab and too few for a full Tab, so neither form fits. The message
    // also gives the place of the entry, tabs[0].
    auto with_title = session(R"({"id":"t1","unchanged":true,"title":"x"})");
    ASSERT_FALSE(with_title);
    EXPECT_EQ(with_title.error().kind, Error::Kind::InvalidInput);
    EXPECT_NE(with_title.error().message.find("data did not match any variant of untagged enum TabWrite"),
              std::string::npos);
    EXPECT_NE(with_title.error().message.find("tabs[0]"), std::string::npos);

    EXPECT_FALSE(session(R"({"id":"t1","unchanged":"yes"})"));
    // A full tab may carry "unchanged" as an undeclared key; it is ignored and the entry remains a
    // Tab.
    auto full = session(tab_with(R"(,"unchanged":true)"));
    ASSERT_TRUE(full);
    EXPECT_TRUE(std::holds_alternative<Tab>(full->tabs.at(0)));

    auto no_tabs = SessionWrite::read(R"({"front":"t1"})");
    ASSERT_FALSE(no_tabs);
    EXPECT_EQ(no_tabs.error().message, "missing field `tabs`");

    // A repeated key is refused, never "last one wins", at any depth.
    auto repeated = SessionWrite::read(R"({"tabs":[{"id":"a","id":"b","unchanged":true}]})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().kind, Error::Kind::InvalidInput);
    EXPECT_NE(repeated.error().message.find("duplicate field `id`"), std::string::npos);
    // Text that is not JSON has a kind of its own, apart from JSON of the wrong shape, which is
    // InvalidInput.
    EXPECT_EQ(SessionWrite::read("not json").error().kind, Error::Kind::Parse);
}

TEST(TabDocument, AssetReferencesAreExactlyTheFourPlaces) {
    // The walk takes an "asset" value when it is a string and does not go into one that is an
    // object. The pixels and mask of layers in a history step count for a "doc" step, before and
    // after, but not for a "pixels" step, and a mask of 7 is skipped.
    const struct {
        const char* name;
        std::string extra;
        std::set<std::string> want;
    } cases[] = {
        {"thumb only", R"(,"thumb":"th")", {"p", "th"}},
        {"selection asset", R"(,"selection":{"mask":{"asset":"s1"}})", {"p", "s1"}},
        {"source and view are not references", R"(,"source":{"asset":"no"},"view":{"asset":"no"})", {"p"}},
        {"step data at depth",
         R"(,"history":{"done":[{"label":"a","kind":"pixels","data":{"tiles":[{"asset":"d1"},{"asset":"d2"}]}}]})",
         {"p", "d1", "d2"}},
        {"asset holding an object is not walked",
         R"(,"history":{"undone":[{"label":"a","kind":"pixels","data":{"asset":{"asset":"no"}}}]})",
         {"p"}},
        {"doc step layers before and after",
         R"(,"history":{"done":[{"label":"a","kind":"doc","data":{"before":{"layers":[{"pixels":"b1","mask":"b2"}]},)"
         R"("after":{"layers":[{"pixels":"a1"},{"mask":7}]}}}]})",
         {"p", "b1", "b2", "a1"}},
        {"pixels step layers are not references",
         R"(,"history":{"done":[{"label":"a","kind":"pixels","data":{"before":{"layers":[{"pixels":"no"}]}}}]})",
         {"p"}},
    };
    for (const auto& c : cases) {
        auto tab = Tab::from_json(MediaJson::parse(tab_with(c.extra)));
        ASSERT_TRUE(tab) << c.name << ": " << tab.error().message;
        EXPECT_EQ(tab_asset_hashes(*tab), c.want) << c.name;
    }
    // Fills the remaining places on one layer. Adjustment and smart are searched at depth, the
    // mask counts directly, and the "no" inside effects must not turn up in the result.
    Layer layer = Tab::from_json(MediaJson::parse(tab_with(""))).value().layers[0];
    layer.effects = MediaJson::parse(R"({"asset":"no"})");
    layer.adjustment = MediaJson::parse(R"([{"asset":"adj"}])");
    layer.smart = MediaJson::parse(R"({"inner":{"asset":"sm"}})");
    layer.mask = "m";
    Tab tab;
    tab.layers = {layer};
    EXPECT_EQ(tab_asset_hashes(tab), (std::set<std::string>{"p", "m", "adj", "sm"}));
}

// Gives pixels to the "pixels" kind alone, so a group stays without a picture.
Layer stack_layer(std::string id, std::string kind, std::optional<std::string> parent = std::nullopt) {
    Layer l;
    l.id = std::move(id);
    l.kind = std::move(kind);
    l.parent = std::move(parent);
    if (l.kind == "pixels") l.pixels = "p";
    return l;
}

TEST(TabDocument, LayerStacks) {
    // Layers are listed from the bottom up, so a group comes after its members and they must sit
    // together right below it. In the gap case A lies between B and its group G, and B is the one
    // reported. In the nested case X belongs to G1 yet lies between Q and G2, which cuts Q off
    // from G2.
    const struct {
        const char* name;
        std::vector<Layer> layers;
        std::optional<std::string> error;
    } cases[] = {
        {"members under their group",
         {stack_layer("A", "pixels"), stack_layer("B", "pixels", "G"), stack_layer("G", "group")},
         std::nullopt},
        {"a gap in the group",
         {stack_layer("B", "pixels", "G"), stack_layer("A", "pixels"), stack_layer("G", "group")},
         "layer B is not directly under the rest of group G"},
        {"nested groups",
         {stack_layer("P", "pixels", "G2"), stack_layer("G2", "group", "G1"), stack_layer("G1", "group")},
         std::nullopt},
        {"an outer member closes the inner group",
         {stack_layer("Q", "pixels", "G2"), stack_layer("X", "pixels", "G1"), stack_layer("G2", "group", "G1"),
          stack_layer("G1", "group")},
         "layer Q is not directly under the rest of group G2"},
        {"parent is no group",
         {stack_layer("a", "pixels", "b"), stack_layer("b", "pixels")},
         "layer a names b as its group, and it is not one"},
        {"parent not in the tab",
         {stack_layer("a", "pixels", "zz")},
         "layer a names a group that is not in the stack (zz)"},
        {"group naming itself", {stack_layer("g", "group", "g")}, "layer g is not directly under the rest of group g"},
        {"repeated id", {stack_layer("a", "pixels"), stack_layer("a", "pixels")}, "two layers share the id a"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_layer_stack(c.layers), c.error) << c.name;
}

TEST(TabDocument, SessionRulesInOrder) {
    const std::string ok_tab = tab_with("");
    // These bodies read without error and break a rule of content instead. The edits to the base
    // tab replace by length: 12 characters are exactly "pixels":"p" and 15 are "kind":"pixels", so
    // a change to the base layer's text must be matched here.
    const struct {
        std::string tabs;
        std::string front;
        std::optional<std::string> error;
    } cases[] = {
        {"", "", std::nullopt},
        {"", R"(,"front":"t1")", "The tab in front is not one of the tabs"},
        {R"({"id":"t1","unchanged":true},)" + ok_tab, "", "Every tab needs an id of its own"},
        {R"({"id":"","unchanged":true})", "", "Every tab needs an id of its own"},
        {R"({"id":"t2","unchanged":false})", "", "Tab t2 is named without its picture"},
        {R"({"id":"t1","width":0,"height":4,"active_layer_id":"l","view":null,"layers":[]})", "",
         "Tab t1 has no picture"},
        {tab_with("").replace(tab_with("").find("\"pixels\":\"p\""), 12, "\"smart\":{}"), "", "Layer l1 has no pixels"},
        {tab_with("").replace(tab_with("").find("\"kind\":\"pixels\""), 15, "\"kind\":\"adjustment\",\"smart\":1"), "",
         "Layer l1 is a adjustment and cannot be a smart object"},
        {tab_with("").replace(tab_with("").find("\"kind\":\"pixels\""), 15, "\"kind\":\"text\""), "",
         "Layer l1 is of no known kind (text)"},
        {tab_with(R"(,"history":{"done":[{"label":"a","kind":"paint","data":null}]})"), "",
         "An undo step is of no known kind (paint)"},
        {ok_tab, R"(,"front":"t1")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto body = session(c.tabs, c.front);
        // A body that failed to read would not reach the rules at all, so the test stops there and
        // shows the reader's message.
        ASSERT_TRUE(body) << c.tabs << ": " << body.error().message;
        EXPECT_EQ(check_session(*body), c.error) << c.tabs;
    }
}

}  // namespace
}  // namespace quorvane::server
