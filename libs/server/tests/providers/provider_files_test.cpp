// providers.json, custom-models.json, favorite-models.json and the kept
// catalogs, each in a private HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/server/providers/catalogs.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/custom_models.hpp"
#include "quorvane/server/providers/favorite_models.hpp"
#include "quorvane/server/providers/image_vendors.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// Gives each test a HOME of its own, so files written by one test are not seen by another. The
// helpers take names relative to the user directory below it and go straight to the disk, which
// lets a test compare the exact text that the provider functions leave behind.
class ProviderFiles : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv env{"HOME", home.path().string()};
    // The defaults expected below are the built-in addresses. These two host variables are
    // therefore held without a value, or a setting in the surrounding environment could change the
    // result.
    ScopedEnv host{"QUORVANE_PROVIDER_HOST_OPENROUTER", std::nullopt};
    ScopedEnv anthropic_host{"QUORVANE_PROVIDER_HOST_ANTHROPIC", std::nullopt};

    fs::path user(const std::string& name) const { return home.path() / ".quorvane" / "USER" / name; }
    std::string read(const std::string& name) const { return quorvane::testing::read_file(user(name)); }
    void write(const std::string& name, const std::string& text) const { home.write(".quorvane/USER/" + name, text); }
    // The mask drops the file type bits and keeps the permission bits, so the result can be
    // compared with 0600. If stat fails the result is 0, which makes a missing file fail that
    // comparison.
    static unsigned mode_of(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(ProviderFiles, AMissingBlankOrEmptyFileReadsAsNoConnectionsAndIsNotWritten) {
    // The empty text stands for the missing file, since its first character is the terminator and
    // nothing gets written. That round must come first, because the later rounds leave a file
    // behind.
    for (const char* text : {"", " \n\t", "[]"}) {
        if (*text) write("providers.json", text);
        auto read_back = read_provider_connections();
        ASSERT_TRUE(read_back) << read_back.error().message;
        EXPECT_TRUE(read_back->empty());
        // In the first round this also shows that reading did not create the file: a written "[]"
        // would differ from the empty text.
        EXPECT_EQ(read("providers.json"), text);
    }
}

TEST_F(ProviderFiles, ReadingFillsBuiltInDefaultsOnceAndKeepsUnknownKinds) {
    // The three kinds take different defaults: anthropic gains an address and a protocol,
    // openrouter an address only, and the unknown kind is kept with an empty address. None has a
    // connection time, so 0 is filled in.
    write(
        "providers.json",
        R"([{"kind":"anthropic","api_key":"a"},{"kind":"openrouter","api_key":"o"},{"kind":"mystery","api_key":"m"}])");
    auto connections = read_provider_connections();
    ASSERT_TRUE(connections) << connections.error().message;
    // The whole text is compared, so this fixes the member order, the two-space indent and the
    // lack of a final line break. An unset protocol is left out instead of being written as null.
    EXPECT_EQ(
        read("providers.json"),
        "[\n"
        "  {\n    \"kind\": \"anthropic\",\n    \"api_key\": \"a\",\n    \"base_url\": \"https://api.anthropic.com\",\n"
        "    \"protocol\": \"anthropic\",\n    \"connected_at\": 0\n  },\n"
        "  {\n    \"kind\": \"openrouter\",\n    \"api_key\": \"o\",\n    \"base_url\": \"https://openrouter.ai/api/v1\",\n"
        "    \"connected_at\": 0\n  },\n"
        "  {\n    \"kind\": \"mystery\",\n    \"api_key\": \"m\",\n    \"base_url\": \"\",\n    \"connected_at\": 0\n  }\n"
        "]");
    // The file holds API keys, so only its owner may read or write it, also after a rewrite caused
    // by a read.
    EXPECT_EQ(mode_of(user("providers.json")), 0600u);
    // The first read has filled in the defaults on disk, so the second finds nothing to add and
    // must not write again. An unchanged time stands for that.
    const auto before = fs::last_write_time(user("providers.json"));
    ASSERT_TRUE(read_provider_connections());
    EXPECT_EQ(fs::last_write_time(user("providers.json")), before);
}

TEST_F(ProviderFiles, AnUnparsableFileFailsEveryOperationAndStaysAsItIs) {
    // In turn: broken syntax, a missing api_key, a repeated member, a key of the wrong type, and
    // an object where the list should be. The last four are valid JSON syntax but still count as
    // parse failures.
    const std::vector<std::string> bad{"{not json", R"([{"kind":"venice"}])",
                                       R"([{"kind":"a","api_key":"b","kind":"c"}])", R"([{"kind":"a","api_key":1}])",
                                       R"({"kind":"a"})"};
    for (const auto& text : bad) {
        write("providers.json", text);
        auto read_back = read_provider_connections();
        ASSERT_FALSE(read_back) << text;
        EXPECT_TRUE(read_back.error().message.starts_with("Parse providers.json: ")) << read_back.error().message;
        // Both changes have to read the list first and give up when that fails. Starting from an
        // empty list instead would overwrite whatever the user could still rescue by hand.
        EXPECT_FALSE(upsert_provider_connection("venice", "k", "u", std::nullopt));
        EXPECT_FALSE(remove_provider_connection("venice"));
        EXPECT_EQ(read("providers.json"), text);
        // The bad file is not moved aside under another name either.
        EXPECT_FALSE(fs::exists(user("providers.json.damaged")));
    }
}

TEST_F(ProviderFiles, UpsertKeepsConnectedAtAndRemoveDropsEveryEntryOfTheKind) {
    // The two siray entries share a kind on purpose: reading keeps duplicates, and removal has to
    // drop both.
    write("providers.json",
          R"([{"kind":"venice","api_key":"old","base_url":"x","connected_at":42},)"
          R"({"kind":"siray","api_key":"s1","base_url":"y"},{"kind":"siray","api_key":"s2","base_url":"y"}])");
    auto changed = upsert_provider_connection("venice", "new", "https://api.venice.ai/api/v1", std::nullopt);
    ASSERT_TRUE(changed);
    // Replacing a connection changes its key and address but keeps the first connection time, here
    // 42.
    EXPECT_EQ(changed->connected_at, 42);
    auto added = upsert_provider_connection("anthropic", "k", "https://api.anthropic.com", "anthropic");
    ASSERT_TRUE(added);
    // A new kind gets the current time. The bound is merely a number that neither the default 0
    // nor the old 42 could pass.
    EXPECT_GT(added->connected_at, 1'600'000'000);
    auto all = read_provider_connections();
    ASSERT_TRUE(all);
    // One venice, two siray and the new anthropic entry: the update replaced its entry in place,
    // and the new kind went to the end.
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ(all->back().kind, "anthropic");

    EXPECT_EQ(remove_provider_connection("siray"), true);
    const std::string after = read("providers.json");
    EXPECT_EQ(after.find("siray"), std::string::npos);
    // The result tells whether something was removed. A second removal is no error, but it reports
    // false and leaves the text as it was.
    EXPECT_EQ(remove_provider_connection("siray"), false);
    EXPECT_EQ(read("providers.json"), after);
}

// Sixteen threads each add a kind of their own to the same file. An upsert reads the list, changes
// it and writes it back, so without mutual exclusion two threads could start from the same list
// and one entry would vanish, leaving fewer than 16.
TEST_F(ProviderFiles, OverlappingUpsertsLoseNothing) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. A failed ASSERT inside the lambda ends only that thread's function.
        threads.emplace_back(
            [i] { ASSERT_TRUE(upsert_provider_connection("kind-" + std::to_string(i), "k", "", std::nullopt)); });
    }
    for (auto& t : threads) t.join();
    auto all = read_provider_connections();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 16u);
}

TEST_F(ProviderFiles, ConnectedProviderKeyLooksAtTheFirstEntryOnly) {
    // The first siray entry has a blank key and the second a usable one. The lookup stops at the
    // first entry of the kind and trims its key, so siray counts as not connected while " v-key "
    // comes back as "v-key".
    write("providers.json", R"([{"kind":"siray","api_key":"  "},{"kind":"siray","api_key":"second-key-123"},)"
                            R"({"kind":"venice","api_key":" v-key "}])");
    auto siray = connected_provider_key(ImageVendor::Siray);
    ASSERT_FALSE(siray);
    EXPECT_EQ(siray.error().kind, Error::Kind::Precondition);
    EXPECT_EQ(siray.error().message,
              "Siray is not connected \u2014 connect it in Settings \u2192 Models \u2192 Providers.");
    EXPECT_EQ(connected_provider_key(ImageVendor::Venice), "v-key");
    EXPECT_FALSE(connected_provider_key(ImageVendor::ModelsLab));
    // The vendor state is picked by position, so this check depends on the order in which
    // image_vendor_states lists the vendors.
    EXPECT_TRUE(image_vendor_states(*read_provider_connections())[2].configured);

    write("providers.json", "[");
    auto broken = connected_provider_key(ImageVendor::Venice);
    ASSERT_FALSE(broken);
    // An unreadable file is told apart from a missing connection: Internal here, Precondition
    // above. The message keeps the reader's own sentence behind an added "Read providers: ".
    EXPECT_EQ(broken.error().kind, Error::Kind::Internal);
    EXPECT_TRUE(broken.error().message.starts_with("Read providers: Parse providers.json: "));
    // The key migration gives an empty list for the broken file instead of passing the error on.
    EXPECT_EQ(migrate_image_keys(), std::vector<std::string>{});
}

// Builds a stored record with an id chosen by the test. Saving it directly avoids
// create_custom_model, which makes up the id itself.
CustomModel custom(std::string id) {
    CustomModel model;
    model.id = std::move(id);
    model.name = "N";
    model.base_url = "u";
    model.model_id = "m";
    model.api_key = "k";
    return model;
}

// Leaves both prices unset, so a test adds just the ones it wants to see.
CatalogModel catalog_model(std::string id, std::string name) {
    CatalogModel model;
    model.id = std::move(id);
    model.name = std::move(name);
    return model;
}

// The form a client sends, with neither key nor alias set, so a test can tell what happens to
// left-out members.
CustomModelInput input(std::string name) {
    CustomModelInput in;
    in.name = std::move(name);
    in.base_url = "http://127.0.0.1:1/v1";
    in.model_id = "local-model";
    return in;
}

TEST_F(ProviderFiles, CustomModelsKeepTheirIdPlaceAndKey) {
    auto empty = read_custom_models();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    CustomModelInput first = input("First");
    first.api_key = "sk-local";
    first.alias = "one";
    auto a = create_custom_model(first);
    auto b = create_custom_model(input("Second"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->id.starts_with("custom-"));
    // The prefix "custom-" is seven characters long, so substr(7) leaves the number. It must rise
    // strictly even for two creations in quick succession, or the ids could collide.
    EXPECT_LT(std::stoull(a->id.substr(7)), std::stoull(b->id.substr(7)));
    EXPECT_EQ(b->api_key, "");
    EXPECT_EQ(mode_of(user("custom-models.json")), 0600u);

    CustomModelInput change = input("First renamed");
    // In an update an empty key means that the stored one stays, since "sk-local" survives. The
    // alias is not treated like this: leaving it out clears the earlier "one".
    change.api_key = "";
    auto changed = update_custom_model(a->id, change);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->api_key, "sk-local");
    EXPECT_EQ(changed->alias, std::nullopt);
    auto listed = read_custom_models();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The renamed model is still first, so an update replaces the entry where it stands and does
    // not append it.
    EXPECT_EQ(listed->front().id, a->id);
    EXPECT_EQ(listed->front().name, "First renamed");

    auto missing = update_custom_model("nope", change);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(missing.error().message, "model nope not found");
    // An unknown id is an error for an update but a plain false for a deletion.
    EXPECT_EQ(delete_custom_model("nope"), false);
    EXPECT_EQ(delete_custom_model(a->id), true);
    EXPECT_EQ(read_custom_models()->size(), 1u);
}

TEST_F(ProviderFiles, CustomModelsFileFormAndItsLimits) {
    // 4294967295 is the largest value a 32-bit unsigned window can take, so it must pass. Optional
    // members may be missing, and two entries with one id are read without complaint.
    write("custom-models.json",
          R"([{"id":"x","name":"N","base_url":"u","model_id":"m","api_key":"k","context_window":4294967295},)"
          R"({"id":"x","name":"N2","base_url":"u","model_id":"m","api_key":"k","protocol":"anthropic"}])");
    ASSERT_TRUE(read_custom_models());
    EXPECT_EQ(delete_custom_model("x"), true);  // both entries with the id
    EXPECT_EQ(read("custom-models.json"), "[]");

    ASSERT_TRUE(save_custom_models({custom("id1")}));
    // Unset members are written as null here, unlike in providers.json, where an unset protocol is
    // left out.
    EXPECT_EQ(
        read("custom-models.json"),
        "[\n  {\n    \"id\": \"id1\",\n    \"name\": \"N\",\n    \"base_url\": \"u\",\n    \"model_id\": \"m\",\n"
        "    \"api_key\": \"k\",\n    \"alias\": null,\n    \"context_window\": null,\n"
        "    \"input_cost_per_mtok\": null,\n    \"output_cost_per_mtok\": null,\n    \"protocol\": null\n  }\n]");

    // The windows miss the range by one at either end: -1, and 4294967296, which is 2 to the power
    // of 32. The other two lack the api_key, or give an object instead of a list.
    for (const char* bad :
         {R"([{"id":"x","name":"N","base_url":"u","model_id":"m","api_key":"k","context_window":-1}])",
          R"([{"id":"x","name":"N","base_url":"u","model_id":"m","api_key":"k","context_window":4294967296}])",
          R"([{"id":"x","name":"N","base_url":"u","model_id":"m"}])", "{}"}) {
        write("custom-models.json", bad);
        auto read_back = read_custom_models();
        ASSERT_FALSE(read_back) << bad;
        EXPECT_TRUE(read_back.error().message.starts_with("Parse custom-models.json: ")) << read_back.error().message;
        EXPECT_EQ(read("custom-models.json"), bad);
    }
}

// The same lost-update check as for connections: a creation that wrote back an outdated list would
// leave fewer than 12 models.
TEST_F(ProviderFiles, OverlappingCustomModelCreatesLoseNothing) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i)
        threads.emplace_back([i] { ASSERT_TRUE(create_custom_model(input("m" + std::to_string(i)))); });
    for (auto& t : threads) t.join();
    auto all = read_custom_models();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 12u);
}

TEST_F(ProviderFiles, FavouritesAreTrimmedDeduplicatedAndKeptInOrder) {
    EXPECT_EQ(read_favorites(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(user("favorite-models.json")));
    // Trimming comes before comparing: " a " becomes "a", so the next "a" and the later one are
    // repeats, and the empty entry is dropped. "B" stays beside "b" because case counts. The first
    // place of each name sets the order, giving a, b, B.
    auto stored = write_favorites({" a ", "a", "", "b", "a", "B"});
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (std::vector<std::string>{"a", "b", "B"}));
    EXPECT_EQ(read("favorite-models.json"), "[\n  \"a\",\n  \"b\",\n  \"B\"\n]");
    ASSERT_TRUE(write_favorites({}));
    EXPECT_EQ(read("favorite-models.json"), "[]");

    write("favorite-models.json", "[\"x\"]  \n");
    EXPECT_EQ(read_favorites(), std::vector<std::string>{"x"});
    // Whitespace after the list was accepted just above, but other text after it is not. Nor are
    // entries that are not strings, or the object form used by the route's request body.
    for (const char* bad : {"[\"x\"] tail", "[1]", "{\"ids\":[]}"}) {
        write("favorite-models.json", bad);
        auto read_back = read_favorites();
        ASSERT_FALSE(read_back) << bad;
        EXPECT_TRUE(read_back.error().message.starts_with("Parse favorite-models.json: "));
    }
}

TEST_F(ProviderFiles, KeptCatalogsLoadServeSummariesAndPrices) {
    // The result has two layers: the outer one says whether loading worked, the inner one whether
    // there is a catalog. A missing file is a success without a catalog, and removing it succeeds
    // too.
    auto nothing = CatalogCache::load("venice");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(catalog_summary("venice"), std::nullopt);
    EXPECT_TRUE(CatalogCache::remove("venice"));

    CatalogModel priced = catalog_model("m1", "M1");
    priced.input_cost_per_mtok = 1.5;
    // This id has a colon of its own, to test how a combined provider and model name is split.
    CatalogModel free_model = catalog_model("m2:x", "M2");
    ASSERT_TRUE(CatalogCache::serialize(Catalog{"venice", 1234, kCatalogFormat, {priced, free_model}, true}));
    const fs::path file = user("catalogs/venice.json");
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string kept = quorvane::testing::read_file(file);
    // The format number is spelled out in the expected text, so a change of kCatalogFormat has to
    // be matched here.
    EXPECT_TRUE(kept.starts_with(R"({"kind":"venice","fetched_at":1234,"format":4,"models":[{"id":"m1")")) << kept;
    // The catalog was passed in with its last field true, yet no stale member may reach the file.
    EXPECT_EQ(kept.find("stale"), std::string::npos);
    // The file is written without padding. Searching for a space works because none of the names
    // used here contains one.
    EXPECT_EQ(kept.find(' '), std::string::npos);

    auto summary = catalog_summary("venice");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->fetched_at, 1234u);
    EXPECT_EQ(summary->model_count, 2u);

    // A new version of the file is read again, whatever was read before.
    ASSERT_TRUE(CatalogCache::serialize(Catalog{"venice", 5678, kCatalogFormat, {priced, free_model}, false}));
    EXPECT_EQ(catalog_summary("venice")->fetched_at, 5678u);

    auto prices = model_prices("venice:m1");
    ASSERT_TRUE(prices);
    EXPECT_EQ(prices->input_cost_per_mtok, 1.5);
    EXPECT_EQ(prices->output_cost_per_mtok, std::nullopt);
    EXPECT_EQ(model_prices("venice:m2:x"), std::nullopt);  // found (split at the first colon), but no prices
    // Without a provider in front of a colon no catalog can be chosen, and the next name points to
    // a provider that has no catalog.
    EXPECT_EQ(model_prices("m1"), std::nullopt);
    EXPECT_EQ(model_prices("openai:m1"), std::nullopt);

    // A custom model's id wins over the catalogs, with or without prices.
    ASSERT_TRUE(save_custom_models({custom("venice:m1")}));
    // The custom model has no prices and still hides the 1.5 of the catalog entry, so the search
    // ends at the first match of the id.
    EXPECT_EQ(model_prices("venice:m1"), std::nullopt);
    CustomModel priced_custom = custom("c1");
    priced_custom.output_cost_per_mtok = 3.0;
    // Saving replaces the whole list, so the custom model that hid the catalog entry is gone after
    // this.
    ASSERT_TRUE(save_custom_models({priced_custom}));
    EXPECT_EQ(model_prices("c1")->output_cost_per_mtok, 3.0);

    // A damaged catalog is treated like a missing one, not as an error as with the connection and
    // model files. Removal must still work, so it cannot depend on parsing the file.
    home.write(".quorvane/USER/catalogs/venice.json", "{broken");
    auto broken = CatalogCache::load("venice");
    ASSERT_TRUE(broken);
    EXPECT_FALSE(*broken);
    EXPECT_TRUE(CatalogCache::remove("venice"));
    EXPECT_FALSE(fs::exists(file));
    // A name that would lead out of the catalog directory gives no path at all.
    EXPECT_FALSE(catalog_cache_path("../escape"));
}

}  // namespace
}  // namespace quorvane::server
