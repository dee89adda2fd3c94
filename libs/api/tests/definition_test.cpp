// Collection files and the definition check: what reads, what is refused,
// what is written back, and every problem at once.
#include <gtest/gtest.h>

#include "quorvane/api/definition.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace quorvane::api;

// Each text must be refused outright, with the message of the first fault met: a field written as
// `{}` lacks both name and type, yet only the name is reported.
TEST(CollectionForm, ReadingRefusesWholeFilesForTheirFirstFault) {
    struct Case {
        const char* text;
        // Only the beginning is compared, so the rest of a message, such as the names listed after
        // `name`, may change without failing the test.
        const char* message_start;
    } cases[] = {
        {R"({"fields":[{"name":"a","type":"Text"}]})",
         "unknown variant `Text`, expected one of `text`, `number`, `bool`, `date`, `json`, `relation`, `user`"},
        {R"({"fields":[{"name":"a","type":"text","required":null}]})", "invalid type: null, expected a boolean"},
        {R"({"fields":[{"type":"text"}]})", "missing field `name`"},
        {R"({"fields":[{}]})", "missing field `name`"},
        {R"({"fields":[{"name":"a","type":"text","choices":["a",1]}]})", "invalid type: integer `1`"},
        {R"({"fields":[],"fields":[]})", "duplicate field `fields`"},
        {R"({"fields":[{"name":"a","type":"text","size":1}]})", "unknown field `size`, expected one of `name`"},
        {R"({"access":{"write":"anyone"}})", "unknown field `write`, expected one of `read`"},
        {R"({"access":{"create":[]}})", "an access rule that names nobody is written \"nobody\", not an empty list"},
        {R"({"access":{"read":"Anyone"}})", "\"Anyone\" is not who an access rule can name"},
        {R"({"access":{"read":"role:"}})", "the role \"\" is empty"},
        {R"({"access":{"read":"role:Admin"}})", "the role \"Admin\" must hold only lowercase letters, digits and _"},
        {R"({"access":{"read":5}})", "an access rule is a word (\"anyone\") or a list of them"},
        {R"({"fields":[]} x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto read = parse_collection(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_TRUE(read.error().message.starts_with(c.message_start)) << c.text << "\n" << read.error().message;
    }
}

// Traces one untidy text through reading and writing, then reads the result again.
TEST(CollectionForm, WrittenFormFixesOrderDropsFalseFlagsAndWritesWholeBoundsWithoutFraction) {
    // Two byte order marks stand before the JSON and must both be skipped. The keys come in no
    // particular order, `owner` is listed twice under `update`, and `read` is a list of a single
    // word.
    auto read = parse_collection(
        "\xEF\xBB\xBF\xEF\xBB\xBF"
        R"({"fields":[{"max":2.5,"type":"number","name":"n","required":false,"min":3e0,"default":3.0,"to":null}],
            "access":{"update":["owner","owner","role:admin"],"read":["signed_in"]},"owner":"o","name":""})");
    ASSERT_TRUE(read) << read.error().message;
    const std::string text = collection_file_text(*read);
    // The written order is fixed: access, owner, fields. The repeated `owner` appears once and the
    // one-word list becomes a plain word. The false `required`, the null `to` and the empty `name`
    // are gone. The bound 3e0 is written as 3, while the default keeps its form 3.0.
    EXPECT_EQ(text,
              "{\n  \"access\": {\n    \"read\": \"signed_in\",\n    \"update\": [\n      \"owner\",\n      "
              "\"role:admin\"\n    ]\n  },\n  \"owner\": \"o\",\n  \"fields\": [\n    {\n      \"name\": \"n\",\n"
              "      \"type\": \"number\",\n      \"default\": 3.0,\n      \"min\": 3,\n      \"max\": 2.5\n    }\n"
              "  ]\n}\n");
    auto again = parse_collection(text);
    ASSERT_TRUE(again);
    // What was left out in writing carried no meaning: the second reading equals the first.
    EXPECT_EQ(*again, *read);
    // `fields` is written even when there are none, unlike the access and owner parts.
    EXPECT_EQ(collection_file_text(*parse_collection("{}")), "{\n  \"fields\": []\n}\n");
}

// One collection text with the complete list of messages it must cause; `name` only labels the
// case when it fails.
struct CheckCase {
    const char* name;
    const char* collection;  // file text of collection "c"
    // When true, a default SignIn is passed along, so that rules needing a signed-in user are not
    // reported for that reason.
    bool sign_in;
    std::vector<std::string> messages;
};

// The check does not stop at the first problem: in the first case field `b` is told both that
// bounds do not fit its kind and that they are the wrong way round.
TEST(DefinitionCheck, ReportsEveryProblemOfACollectionInOrder) {
    // The order of the messages is the check's own, not always that of the file: under "owner
    // rules" the text gives `create` first, yet `read` is reported first. Under "kinds" the owner
    // comes before the fields, which follow in file order. Of two names differing only by case,
    // the later one is blamed, and reserved names such as `Created` are found whatever their case.
    const CheckCase cases[] = {
        {"bounds",
         R"({"fields":[{"name":"n","type":"number","min":5,"max":2},{"name":"b","type":"bool","min":5,"max":2}]})",
         false,
         {"field \"n\": \"min\" (5) is above \"max\" (2)",
          "field \"b\": \"min\" and \"max\" are only for text (its length) and number (its value)",
          "field \"b\": \"min\" (5) is above \"max\" (2)"}},
        {"names",
         R"({"fields":[{"name":"title","type":"text"},{"name":"Title","type":"text"},{"name":"id","type":"text"},
                                 {"name":"Created","type":"text"},{"name":"page","type":"text"},{"name":"2x","type":"text"}]})",
         false,
         {"field \"Title\": is defined twice (names differing only by case count as the same)",
          "field \"id\": every record already has id, created and updated; pick another name",
          "field \"Created\": every record already has id, created and updated; pick another name",
          "field \"page\": sort, page and perPage are read by the list endpoint; pick another name",
          "field \"2x\": the name must start with a letter and hold only letters, digits and _"}},
        {"rules without sign-in",
         R"({"access":{"read":["signed_in","role:admin"],"create":["nobody","anyone"]}})",
         false,
         {"access.read: \"signed_in\" needs a signed-in user, and this API has no sign-in: turn sign-in on first "
          "(api/sign-in.json)",
          "access.create: \"nobody\" stands alone; beside another word it would mean nothing"}},
        {"owner rules",
         R"({"access":{"create":"owner","read":"owner"},"fields":[{"name":"u","type":"user"}]})",
         true,
         {"access.read: \"owner\" needs the collection to say whose a record is: add \"owner\": \"<a field of type "
          "user>\"",
          "access.create: \"owner\" cannot create: a record has no owner before it is made. Use \"signed_in\"; the one "
          "who creates it becomes its owner"}},
        {"kinds",
         R"({"owner":"t","fields":[{"name":"t","type":"text","to":"c","choices":[],"unique":false},
                                             {"name":"r","type":"relation"},{"name":"j","type":"json","unique":true},
                                             {"name":"d","type":"text","min":2,"default":"x"}]})",
         false,
         {"\"owner\": the field \"t\" must be of type user to say whose a record is",
          "field \"t\": \"to\" is only for a relation",
          "field \"t\": \"choices\" is empty, so no value could ever be saved",
          "field \"r\": a relation needs \"to\": the collection it points into",
          "field \"j\": a json field cannot be unique",
          "field \"d\": its default is not a value it accepts: must be at least 2 characters"}},
    };
    for (const auto& c : cases) {
        auto collection = parse_collection(c.collection);
        // ASSERT, because these texts are sound in form; their faults lie in meaning, which
        // parse_collection lets through and check_definition reports.
        ASSERT_TRUE(collection) << c.name << ": " << collection.error().message;
        // A text parsed on its own has no name, so it gets the one used as its key in the map; the
        // expected path c.json follows from it.
        collection->name = "c";
        Problems problems;
        Collections map{{"c", *collection}};
        check_definition(map, c.sign_in ? std::optional<SignIn>(SignIn{}) : std::nullopt, problems);
        std::vector<std::string> messages;
        for (const auto& p : problems) {
            EXPECT_EQ(p.at, "api/collections/c.json") << c.name;
            messages.push_back(p.message);
        }
        // Compares the whole lists, so a message too many, one missing or two swapped all fail.
        EXPECT_EQ(messages, c.messages) << c.name;
    }
}

// Loading goes on past a faulty file, so both faults come back in one answer; removing is refused
// while relations elsewhere still point at the collection.
TEST(DefinitionFiles, LoadingNamesEachFaultyFileAndRemovingNamesWhatPointsIn) {
    quorvane::testing::TempDir dir;
    // The name inside differs from the file's only by case, and that already counts as a
    // contradiction.
    dir.write("api/collections/Notes.json", R"({"name":"notes"})");
    // The name has 1 + 61 + 2 = 64 characters and also holds a space; only its length is reported.
    dir.write("api/collections/a" + std::string(61, 'b') + " c.json", "{}");
    // Must be passed over in silence: the expected text does not mention it.
    dir.write("api/collections/readme.txt", "not a collection");
    auto loaded = load_definition(dir.path());
    ASSERT_FALSE(loaded);
    // The problems are joined by a line break, with none after the last.
    EXPECT_EQ(problems_text(loaded.error()),
              "api/collections/Notes.json: says its name is \"notes\"; a collection is named by its file, so this one "
              "is \"Notes\"\napi/collections/a" +
                  std::string(61, 'b') + " c.json: the collection name \"a" + std::string(61, 'b') +
                  " c\" is longer than 60 characters");

    // A fresh folder, since the first one holds files that do not load.
    quorvane::testing::TempDir two;
    two.write("api/collections/tags.json", "{}");
    // `posts` is written before `links`, but the message names links.tag first, so the order does
    // not depend on which file was made first.
    two.write("api/collections/posts.json", R"({"fields":[{"name":"tag","type":"relation","to":"tags"}]})");
    two.write("api/collections/links.json", R"({"fields":[{"name":"tag","type":"relation","to":"tags"}]})");
    auto removed = remove_collection_file(two.path(), "tags");
    ASSERT_FALSE(removed);
    EXPECT_EQ(problems_text(removed.error()),
              "api/collections/tags.json: cannot be taken out while links.tag and posts.tag point into it: change or "
              "remove those fields first");
    // A refused removal must leave the file where it was.
    EXPECT_TRUE(std::filesystem::exists(two.path() / "api/collections/tags.json"));
}

}  // namespace
