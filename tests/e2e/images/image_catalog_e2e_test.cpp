// The image catalog, the 18+ confirmation and the start-up move of old image
// keys, on the real server with OpenRouter, Siray and ModelsLab played by
// fakes on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "image_e2e.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;
using Json = nlohmann::json;

// Runs the real server against a prepared user folder and compares its JSON answers with the files
// and log lines it leaves behind. A case usually writes connections or older JSON files first,
// starts the vendor fakes, and only then the server, because the fakes' addresses reach it as
// environment variables at start. Lookups go through model_of, whose result points into the parsed
// catalog, so that catalog has to stay alive while the result is used. Work the server does after
// answering is awaited by polling the log, a cache file or the catalog itself.
class ImageCatalogE2E : public ImageE2E {
protected:
    // Json::parse throws on a body that is not JSON, which ends the test as failed. Where an
    // unexpected status is likely to explain more, the test asserts the status first and prints
    // the raw body.
    static Json body(const net::ClientResponse& response) { return Json::parse(response.body); }
    // A log that cannot be read counts as empty, so polling may start before the server has
    // written its first line.
    std::string log_text() const { return base::read_file(world.data() / "logs" / "server.log").value_or(""); }
    // Rereads the whole log on every poll, since a line may land after the HTTP answer that caused
    // it. The limit is only the longest wait: a text that is already there returns at once.
    bool log_has(const std::string& text, std::chrono::milliseconds limit = 30s) const {
        return quorvane::testing::wait_until([&] { return log_text().find(text) != std::string::npos; }, limit);
    }
};

// Linear search by exact id, nullptr when the id is missing. The loop binds by reference because
// the address of the element itself is returned; a copy would dangle. The pointer stays good only
// while the catalog lives and is not reassigned.
const Json* model_of(const Json& catalog, const std::string& id) {
    for (const auto& model : catalog["models"])
        if (model["id"] == id) return &model;
    return nullptr;
}

// The baseline for the other catalog tests: with no connections and no files of the user, the list
// holds exactly the built-in models. The counts 50 and 51 further down build on it.
TEST_F(ImageCatalogE2E, WithoutConnectionsListsTheFourVendorsAndTheBuiltInModelsFirst) {
    auto server = start_server();
    auto answer = server->send({.path = "/api/images/catalog"});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json catalog = body(answer);
    EXPECT_EQ(catalog["adult_confirmed"], false);
    ASSERT_EQ(catalog["backends"].size(), 4u);
    // The order is part of the contract. Positions are compared, not just membership, and the
    // OpenRouter test below reads its backend at index 3 on the strength of it.
    const std::vector<std::string> order{"modelslab", "venice", "siray", "openrouter"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(catalog["backends"][i]["id"], order[i]);
        EXPECT_EQ(catalog["backends"][i]["configured"], false);
        // The hint must be absent, not empty or null, while no key is stored. Its counterpart is
        // checked in the OpenRouter test, where a connection makes it appear.
        EXPECT_FALSE(catalog["backends"][i].contains("key_hint"));
    }
    const Json& models = catalog["models"];
    // Has to be an ASSERT: the next lines index up to 49 on a const array, where an index past the
    // end is undefined behaviour.
    ASSERT_EQ(models.size(), 50u);
    EXPECT_EQ(models[0]["id"], "modelslab/qwen-image-2.1");
    EXPECT_EQ(models[49]["id"], "siray/vidu-q4-i2v");
    for (const auto& model : models) EXPECT_EQ(model["added"], false) << model["id"];
    const Json* fast = model_of(catalog, "modelslab/minimax-h3-fast");
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ((*fast)["variant"], "Reference to video \u00b7 Fast");
    EXPECT_EQ((*fast)["media"], "video");
    const Json* inpaint = model_of(catalog, "modelslab/lazymix-v4-inpaint");
    ASSERT_NE(inpaint, nullptr);
    EXPECT_EQ((*inpaint)["mask"], "white");
    EXPECT_EQ((*inpaint)["min_images"], 2);
    EXPECT_EQ((*model_of(catalog, "modelslab/flux-3-v2v"))["min_videos"], 1);
    // The price key must be present even when there is no price: operator[] on a const json object
    // does not permit a missing key. What is checked is that its value is not a number.
    EXPECT_FALSE((*model_of(catalog, "modelslab/flux-3"))["usd_per_picture_from"].is_number());
}

// One vendor model that takes input pictures becomes two catalog entries, the plain id for text to
// image and the same id with ":edit" for work on pictures. The test then follows the data into the
// cache file and back out of it in a second server.
TEST_F(ImageCatalogE2E, OpenRouterPictureModelsAreListedKeptInTheCacheAndServedFromItAfterARestart) {
    connect("openrouter", "or-key");
    auto openrouter = start_fake([](const RecordedRequest& request) {
        if (request.path == "/api/v1/images/models")
            return FakeReply::json(R"({"data":[
                {"id":"acme/pixel-1","name":" Pixel One ","architecture":{"output_modalities":["image"]},
                 "supported_parameters":{"input_references":{"type":"range","min":0,"max":16},
                                         "aspect_ratio":{"type":"enum","values":["auto","1:1","16:9"]}}},
                {"id":"acme/words","architecture":{"output_modalities":["text"]},"supported_parameters":{"seed":{}}}]})");
        // Prices come from a second call for each model, with the slash of the model id kept as a
        // path separator. The two prices offered here use different units, which matters for the
        // lowest price checked below.
        if (request.path == "/api/v1/images/models/acme/pixel-1/endpoints")
            return FakeReply::json(
                R"({"endpoints":[{"pricing":[{"billable":"output_image","unit":"image","cost_usd":0.04},
                                              {"billable":"output_image","unit":"megapixel","cost_usd":0.03}]}]})");
        return FakeReply::text("no", 404);
    });
    auto server = start_server({{"QUORVANE_PROVIDER_HOST_OPENROUTER", openrouter->url()}});
    const Json catalog = body(server->send({.path = "/api/images/catalog"}));
    const Json* text = model_of(catalog, "openrouter/acme/pixel-1");
    const Json* edit = model_of(catalog, "openrouter/acme/pixel-1:edit");
    ASSERT_NE(text, nullptr) << catalog.dump();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ((*text)["max_images"], 0);
    // "auto" is dropped for the text entry, which has no input picture, and kept first for the
    // edit entry. From auto, 1:1, 16:9 the text entry keeps 1:1 and 16:9.
    EXPECT_EQ((*text)["ratios"], (Json{"1:1", "16:9"}));
    // The vendor allows up to 16 references, yet the catalog offers 14: the server applies its own
    // ceiling on top of the vendor's range.
    EXPECT_EQ((*edit)["max_images"], 14);
    EXPECT_EQ((*edit)["ratios"], (Json{"auto", "1:1", "16:9"}));
    EXPECT_EQ((*text)["label"], "Pixel One");
    // This model puts out text only, so it must not turn up among the picture models, nor in the
    // saved file, which holds one entry.
    EXPECT_EQ(model_of(catalog, "openrouter/acme/words"), nullptr);
    EXPECT_EQ(catalog["backends"][3]["configured"], true);
    EXPECT_TRUE(catalog["backends"][3].contains("key_hint"));

    // The file is written once the endpoints were asked.
    const fs::path cache = user("catalogs/openrouter-images.json");
    // Declared outside the lambda so that the content read by the successful poll is still there
    // for the checks after the wait.
    Json saved;
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            auto file = base::read_file(cache);
            if (!file) return false;
            saved = Json::parse(*file);
            return true;
        },
        30s));
    EXPECT_EQ(saved["format"], 1);
    EXPECT_EQ(saved["entries"].size(), 1u);
    // The lowest of the offered prices wins: 0.04 per image against 0.03 per megapixel gives 0.03.
    EXPECT_EQ(saved["entries"][0]["served"]["usd_per_picture_from"], 0.03);

    // The first server ends before the second starts on the same user folder. The fake is stopped
    // as well, while the new server is still pointed at its address, so a fresh download cannot
    // succeed and the models can only come from the file.
    server.reset();
    openrouter->stop();
    auto again = start_server({{"QUORVANE_PROVIDER_HOST_OPENROUTER", openrouter->url()}});
    const Json reread = body(again->send({.path = "/api/images/catalog"}));
    ASSERT_NE(model_of(reread, "openrouter/acme/pixel-1:edit"), nullptr);
    // The price has to survive the restart too, not just the model list, since the endpoints can
    // no longer be asked.
    EXPECT_EQ((*model_of(reread, "openrouter/acme/pixel-1"))["usd_per_picture_from"], 0.03);
}

// Unlike the OpenRouter and ModelsLab cases nothing is polled here. The very first answer must
// already hold the downloaded models, and the cache file is read straight after it, so it has to
// be written by then.
TEST_F(ImageCatalogE2E, SirayModelsAreDownloadedWhileTheFirstCatalogRequestWaits) {
    connect("siray", "sk-siray");
    auto siray = start_fake([](const RecordedRequest& request) {
        if (request.path != "/api/model-verse/models") return FakeReply::text("no", 404);
        // The vendor describes a model's inputs as a JSON schema that is itself sent as a string,
        // hence the dump() below: the server has to parse twice. The title, the sizes and the
        // ratios all sit inside that inner document.
        const Json picture = {{"title", "Image Generation Request"},
                              {"properties",
                               {{"prompt", {{"type", "string"}}},
                                {"size", {{"enum", {"1k", "2k"}}}},
                                {"aspect_ratio", {{"enum", {"1:1", "16:9", "auto"}}}}}}};
        const Json clip = {{"title", "Other"}};
        Json data = Json::array();
        // The price arrives as text with blanks around it, and the catalog must show the number
        // 0.035.
        data.push_back({{"model_name", "maker/alpha-t2i"},
                        {"name", "Alpha"},
                        {"out_price", " 0.035 "},
                        {"model_extend_info", picture.dump()}});
        // The counterpart to alpha: its schema has another title and describes no inputs, and it
        // must appear neither in the catalog nor in the cache file.
        data.push_back({{"model_name", "maker/beta-t2i"}, {"model_extend_info", clip.dump()}});
        return FakeReply::json(Json{{"data", data}}.dump());
    });
    auto server = start_server({{"QUORVANE_PROVIDER_CATALOG_HOST_SIRAY", siray->url()}});
    const Json catalog = body(server->send({.path = "/api/images/catalog"}));
    // The maker's part of the name is replaced by the vendor's: maker/alpha-t2i is listed as
    // siray/alpha-t2i.
    const Json* alpha = model_of(catalog, "siray/alpha-t2i");
    ASSERT_NE(alpha, nullptr) << catalog.dump();
    // Sizes are brought to the catalog's spelling, so 1k and 2k become 1K and 2K. "auto" falls
    // away from the ratios, as it does for the OpenRouter text entry.
    EXPECT_EQ((*alpha)["resolutions"], (Json{"1K", "2K"}));
    EXPECT_EQ((*alpha)["ratios"], (Json{"1:1", "16:9"}));
    EXPECT_EQ((*alpha)["usd_per_picture_from"], 0.035);
    EXPECT_EQ(model_of(catalog, "siray/beta-t2i"), nullptr);
    const Json saved = Json::parse(base::read_file(user("catalogs/siray-media.json")).value());
    EXPECT_EQ(saved["format"], 1);
    EXPECT_EQ(saved["entries"].size(), 1u);
}

// The first request must be answered without waiting for prices, so it shows none. Later requests
// pick them up once the background refresh is through.
TEST_F(ImageCatalogE2E, ModelsLabPricesAreFetchedInTheBackgroundAndShownOnALaterRequest) {
    connect("modelslab", "ml-key");
    auto modelslab = start_fake([](const RecordedRequest& request) {
        // The key travels in a header named "key". A call without the right one gets 401 and no
        // price, so a price in the catalog also proves that the stored key was sent.
        if (request.headers.value_or("key", "") != "ml-key") return FakeReply::json(R"({"status":"error"})", 401);
        if (request.path == "/api/v6/model-search/flux-2-max")
            return FakeReply::json(R"({"data":{"model_price":"0.05","model_price_type":"per_image",
                                       "price_rules":{"multipliers":{"resolution":{"values":{"1k":1}}}}}})");
        // The other models get a price of "0" and no rules, so price_rules seen on flux-2-max
        // cannot come from a reply shared by all models.
        return FakeReply::json(R"({"data":{"model_price":"0"}})");
    });
    auto server = start_server({{"QUORVANE_PROVIDER_HOST_MODELSLAB", modelslab->url()}});
    const Json first = body(server->send({.path = "/api/images/catalog"}));
    EXPECT_FALSE((*model_of(first, "modelslab/flux-2-max"))["usd_per_picture_from"].is_number());
    // The refresh keeps the file, then serves the prices.
    Json later;
    // Asks the catalog again on each poll rather than watching the file, because the prices have
    // to reach the answer. `later` keeps the answer that ended the wait, and the reference taken
    // below points into it.
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            later = body(server->send({.path = "/api/images/catalog"}));
            return (*model_of(later, "modelslab/flux-2-max"))["usd_per_picture_from"].is_number();
        },
        30s));
    EXPECT_TRUE(fs::exists(user("catalogs/modelslab-prices.json")));
    const Json& max = *model_of(later, "modelslab/flux-2-max");
    EXPECT_EQ(max["usd_per_picture_from"], 0.05);
    // The rules are reshaped on the way: the "multipliers" layer is removed and the value name 1k
    // becomes 1K, the spelling used for resolutions. The factor 1 stays as it is.
    EXPECT_EQ(max.value("price_rules", Json()), (Json{{"resolution", {{"values", {{"1K", 1}}}}}}));
    EXPECT_FALSE(model_of(later, "modelslab/flux-3")->contains("price_rules"));
}

// One running server goes through the whole life of the confirmation, so each step depends on the
// state left by the one before.
TEST_F(ImageCatalogE2E, TheAdultConfirmationIsGivenReadAndWithdrawn) {
    auto server = start_server();
    auto none = body(server->send({.path = "/api/images/adult"}));
    EXPECT_EQ(none, (Json{{"confirmed", false}, {"confirmed_at", nullptr}}));

    auto put = server->send({.method = "PUT", .path = "/api/images/adult"});
    ASSERT_EQ(put.status, 200) << put.body;
    const Json given = body(put);
    EXPECT_EQ(given["confirmed"], true);
    // The whole object is compared, so reading it back must give the same confirmed_at as the PUT
    // did, not the time of the reading.
    EXPECT_EQ(body(server->send({.path = "/api/images/adult"})), given);
    EXPECT_EQ(body(server->send({.path = "/api/images/catalog"}))["adult_confirmed"], true);

    // Withdrawing is not silent when repeated: the first DELETE removes the record with 204, the
    // second finds none and answers 404.
    EXPECT_EQ(server->send({.method = "DELETE", .path = "/api/images/adult"}).status, 204);
    auto gone = server->send({.method = "DELETE", .path = "/api/images/adult"});
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(body(gone)["error"], "No 18+ confirmation on record");

    // Written while the server runs, so the answer must come from the file and not from memory. A
    // record with statement 2 does not count as a confirmation, yet it is still a record, and
    // DELETE removes it with 204 instead of 404.
    write_user("adult-confirmation.json", R"({"confirmed_at": 5, "statement": 2})");
    EXPECT_EQ(body(server->send({.path = "/api/images/adult"}))["confirmed"], false);
    EXPECT_EQ(server->send({.method = "DELETE", .path = "/api/images/adult"}).status, 204);
}

// Two starts on one user folder. The first has one old key to move and one to leave, the second
// has a movable key again but must not touch it.
TEST_F(ImageCatalogE2E, OldImageKeysMoveOnceAndOnlyForVendorsNotYetConnected) {
    connect("openrouter", "or-existing");
    write_user("image-keys.json",
               R"([{"backend":"modelslab","api_key":"  ml-old  "},{"backend":"openrouter","api_key":"or-old"}])");
    {
        auto server = start_server({{"QUORVANE_LOG", "info"}});
        // Read directly after the start without polling: the move has to be finished by the time
        // the server is up.
        const Json providers = Json::parse(base::read_file(user("providers.json")).value());
        ASSERT_EQ(providers.size(), 2u);
        EXPECT_EQ(providers[0]["api_key"], "or-existing");
        EXPECT_EQ(providers[1]["kind"], "modelslab");
        EXPECT_EQ(providers[1]["api_key"], "ml-old");
        EXPECT_TRUE(log_has("Moved image keys into the provider connections: modelslab"));
        // The marker is what records that the move was done. The old file stays beside it, so its
        // presence alone must not trigger another move.
        EXPECT_TRUE(fs::exists(user("image-keys.json.moved-to-providers")));
        EXPECT_TRUE(fs::exists(user("image-keys.json")));
        // The log line names the vendor only. This check follows log_has, so the log is known to
        // have content and the search is not passing on an empty text.
        EXPECT_EQ(log_text().find("ml-old"), std::string::npos);
    }
    // Clears the first run's log, which holds the very "Moved image keys" line whose absence is
    // checked at the end. The block above has ended the first server by now.
    fs::remove(world.data() / "logs" / "server.log");
    // Venice has no connection, so this key would qualify if the move ran again. Two providers
    // remaining, not three, shows that it did not.
    write_user("image-keys.json", R"([{"backend":"venice","api_key":"v-old"}])");
    auto again = start_server({{"QUORVANE_LOG", "info"}});
    const Json providers = Json::parse(base::read_file(user("providers.json")).value());
    EXPECT_EQ(providers.size(), 2u);
    EXPECT_EQ(log_text().find("Moved image keys"), std::string::npos);
}

// A lone brace is incomplete JSON. The damaged file may cost the user the added models but not the
// catalog: the answer stays 200 with the 50 built-in ones, and the reason goes to the log.
TEST_F(ImageCatalogE2E, ADamagedAddedModelsFileLeavesThemOutAndIsLogged) {
    write_user("image-models.json", "{");
    auto server = start_server();
    auto answer = server->send({.path = "/api/images/catalog"});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(body(answer)["models"].size(), 50u);
    EXPECT_TRUE(log_has(
        "image catalog served without the user's added models: Read your added models: Parse image-models.json"));
}

// Of the two records only the first is usable; the second has a blank in its id and is skipped
// without taking the first down with it. That makes 50 + 1 = 51 models, the added one at index 50.
TEST_F(ImageCatalogE2E, AddedModelsAreListedLastAndMarkedAdded) {
    write_user("image-models.json",
               R"([{"vendor_model_id":"juggernaut-xl","label":" Jugg ","base":"stable_diffusion_xl","added_at":3},
                   {"vendor_model_id":"bad id","label":"x","base":"stable_diffusion","added_at":3}])");
    auto server = start_server();
    const Json catalog = body(server->send({.path = "/api/images/catalog"}));
    ASSERT_EQ(catalog["models"].size(), 51u);
    const Json& added = catalog["models"][50];
    EXPECT_EQ(added["id"], "modelslab/juggernaut-xl");
    // The label is trimmed, and the "base" of the stored record is served under the name
    // lora_base.
    EXPECT_EQ(added["label"], "Jugg");
    EXPECT_EQ(added["added"], true);
    EXPECT_EQ(added["lora_base"], "stable_diffusion_xl");
    EXPECT_EQ(added["resolutions"], (Json{"1K"}));
}

}  // namespace
}  // namespace quorvane::server::e2e
