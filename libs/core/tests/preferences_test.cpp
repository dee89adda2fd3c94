/*
 * Checks the built-in preference table through its JSON form, where member order and the spelling
 * of numbers count as much as the values. One test walks the table in order, one goes through the
 * map keyed by preference name, and the last builds type values by hand to cover forms the table
 * itself doesn't need.
 */
#include "quorvane/core/registry/preferences.hpp"

#include <gtest/gtest.h>

namespace quorvane::core {
namespace {

// ordered_json keeps members in insertion order, so dump() can be compared byte for byte; plain
// nlohmann::json would sort the keys.
nlohmann::ordered_json schema_json() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : preference_definitions()) list.push_back(to_json(d));
    return list;
}

TEST(Preferences, SchemaListIsTheBuiltInTableInOrder) {
    const nlohmann::ordered_json list = schema_json();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].dump(),
              R"({"key":"editor.line-wrapping","category":"editor","label":"Line Wrapping",)"
              R"("description":"Wrap long lines in the code editor","pref_type":{"type":"boolean"},"default":true})");
    // Bounds and step are written as floating point (8.0) while the default stays an integer (14);
    // a change of number type would show up here.
    EXPECT_EQ(list[1].dump(), R"({"key":"editor.font-size","category":"editor","label":"Font Size",)"
                              R"("description":"Editor font size in pixels",)"
                              R"("pref_type":{"type":"number","min":8.0,"max":32.0,"step":1.0},"default":14})");
    std::vector<std::string> keys;
    for (const auto& entry : list) keys.push_back(entry["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"editor.line-wrapping", "editor.font-size", "editor.tab-size",
                                              "panels.left-width", "panels.right-width", "graph3d.background-color"}));
    EXPECT_EQ(list[3]["pref_type"].dump(), R"({"type":"number","min":120.0,"max":480.0,"step":1.0})");
    EXPECT_EQ(list[4]["default"].dump(), "288");
}

TEST(Preferences, LookupByKey) {
    const auto by_key = preference_definitions_by_key();
    EXPECT_EQ(by_key.size(), 6u);
    const auto color = by_key.find("graph3d.background-color");
    // Stops the test here, since the iterator is dereferenced next.
    ASSERT_NE(color, by_key.end());
    EXPECT_EQ(to_json(color->second).dump(),
              R"({"key":"graph3d.background-color","category":"graph3d","label":"Background Color",)"
              R"("description":"3D graph background color","pref_type":{"type":"color"},"default":"#000000"})");
    EXPECT_EQ(by_key.count("editor.theme"), 0u);
}

TEST(Preferences, TypeFormsOfTheUnusedKinds) {
    EXPECT_EQ(to_json(PrefType{PrefString{}}).dump(), R"({"type":"string"})");
    EXPECT_EQ(to_json(PrefType{PrefSelect{{"a", "b"}}}).dump(), R"({"type":"select","options":["a","b"]})");
    // Bounds that are not set are written as null, not left out.
    EXPECT_EQ(to_json(PrefType{PrefNumber{std::nullopt, 2.5, std::nullopt}}).dump(),
              R"({"type":"number","min":null,"max":2.5,"step":null})");
}

}  // namespace
}  // namespace quorvane::core
