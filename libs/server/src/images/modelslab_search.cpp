/*
 * Asks ModelsLab for its models and LoRAs and turns the JSON records into the program's own
 * entries. Search and detail lookups both pass records through read_modelslab_model, so the same
 * filter applies to each. A detail lookup separates "no usable model", an empty optional, from a
 * failed call, an error. The LoRA list is fetched whole and shared in memory for a day. Two
 * helpers send no request: one takes a model id out of a page link, the other pairs vendor ids
 * with the ids of listed models.
 */
#include "quorvane/server/images/modelslab_search.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include "quorvane/base/text.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/modelslab_client.hpp"
#include "quorvane/server/providers/added_image_models.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

std::unexpected<Error> failed(std::string sentence) {
    return std::unexpected(Error{Error::Kind::Internal, std::move(sentence)});
}

// A missing key and a value that is not a string both read as "", so callers can compare fields
// without checking types. find() needs an object to find anything.
std::string text_of(const Json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return "";
    return std::string(base::trim_unicode_whitespace(found->get<std::string>()));
}

std::uint64_t uses_of(const Json& record) {
    std::string_view text = text_of(record, "api_calls");
    std::string copy(text);
    std::string_view digits = copy;
    // from_chars does not accept a leading plus, so it is removed first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t value = 0;
    if (digits.empty()) return 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// fetched stays empty until a list has been stored, which tells "never loaded" from a list that
// came back with no entries. The lock covers both fields, so they are read and written together.
struct LoraCache {
    std::mutex lock;
    std::optional<std::chrono::steady_clock::time_point> fetched;
    std::shared_ptr<const std::vector<LoraEntry>> loras;
};

LoraCache& lora_cache() {
    static LoraCache* cache = new LoraCache();
    return *cache;
}

}  // namespace

// Keeps a record only if it is ready, is no LoRA, names no provider, has one of the two Stable
// Diffusion bases and carries a valid id. Everything else gives nullopt, which callers treat as
// "not offered" and not as an error.
std::optional<ModelslabModel> read_modelslab_model(const nlohmann::json& record) {
    if (!record.is_object()) return std::nullopt;
    ModelslabModel model;
    model.id = text_of(record, "model_id");
    model.name = text_of(record, "model_name");
    if (model.name.empty()) model.name = model.id;
    model.base = text_of(record, "model_category");
    if (text_of(record, "status") != "model_ready" || text_of(record, "model_subcategory") == "lora" ||
        !text_of(record, "model_provider").empty() ||
        (model.base != "stable_diffusion" && model.base != "stable_diffusion_xl") || !is_model_id(model.id))
        return std::nullopt;
    // The category does not reveal inpainting or ControlNet models, so id and name are searched
    // together in lower case: "SDXL-Inpaint" in either one is enough to drop the record.
    const std::string words = base::ascii_lower(model.id + " " + model.name);
    if (words.find("inpaint") != std::string::npos || words.find("controlnet") != std::string::npos)
        return std::nullopt;
    model.uses = uses_of(record);
    return model;
}

Result<std::vector<ModelslabModel>> modelslab_model_search(const std::string& key, std::string_view base,
                                                           std::string_view text) {
    std::vector<std::pair<std::string, std::string>> query{
        {"feature", "imagen"}, {"model_type", std::string(base)}, {"sort", "most-used"}, {"per_page", "40"}};
    // An empty search text leaves the parameter out, and the query then asks for the most used
    // models of that base.
    if (!text.empty()) query.emplace_back("search", std::string(text));
    auto answer = modelslab_call("/api/v6/model-search", query, key);
    if (!answer) return failed(answer.error().message);
    // The object test has to come first, because operator[] with a text key throws on an array. On
    // an object without a status it adds a null, which does not equal "success".
    if (answer->is_object() && answer->contains("data") && (*answer)["data"].is_array() &&
        (*answer)["status"] == "success") {
        std::vector<ModelslabModel> models;
        // Records the filter refuses are dropped silently, so a page of 40 can come back shorter,
        // even empty, and still be a success.
        for (const auto& record : (*answer)["data"])
            if (auto model = read_modelslab_model(record)) models.push_back(std::move(*model));
        return models;
    }
    auto message = modelslab_error_message(*answer);
    return failed("ModelsLab's model search: " + (message ? *message : "no list came back"));
}

Result<std::optional<ModelslabModel>> modelslab_model_detail(const std::string& key, std::string_view id) {
    // The id becomes part of the request path, so one that is not valid is answered as "no such
    // model" without a call.
    if (!is_model_id(id)) return std::optional<ModelslabModel>();
    auto answer = modelslab_call("/api/v6/model-search/" + std::string(id), {}, key);
    if (!answer) return failed(answer.error().message);
    if (answer->is_object() && (*answer)["status"] == "success") {
        const Json data = answer->value("data", Json());
        if (!data.is_object() || !data.contains("endpoint_configurations") ||
            !data["endpoint_configurations"].is_array())
            return std::optional<ModelslabModel>();
        // The model is usable only if one of its endpoints is exactly the text-to-image one; the
        // record must then still pass the common filter.
        for (const auto& endpoint : data["endpoint_configurations"])
            if (endpoint.is_object() && endpoint.value("endpoint", Json()) == "v6/images/text2img")
                return read_modelslab_model(data);
        return std::optional<ModelslabModel>();
    }
    auto message = modelslab_error_message(*answer);
    const std::string text = message ? *message : "no record came back";
    // The vendor reports an unknown id as an error message. It is matched in lower case, so "Model
    // Not Found" becomes an empty result, while any other message stays an error.
    if (base::ascii_lower(text).find("not found") != std::string::npos) return std::optional<ModelslabModel>();
    return failed("ModelsLab: " + text);
}

// The key is passed as a function and called only when the kept list is missing or a day old, so a
// fresh list needs no key.
Result<std::shared_ptr<const std::vector<LoraEntry>>> modelslab_loras(const std::function<Result<std::string>()>& key) {
    LoraCache& cache = lora_cache();
    {
        std::lock_guard guard(cache.lock);
        if (cache.fetched && std::chrono::steady_clock::now() - *cache.fetched < std::chrono::seconds(86400))
            return cache.loras;
    }
    // The lock is released by now, so a slow request does not hold up other callers. Two that miss
    // together both fetch, and the later one to finish is kept. A failure returns before the cache
    // is touched, so the next call tries again.
    const std::string user_key = QV_TRY(key());
    auto answer = vendor_post_json("/api/v4/dreambooth/model_list", Json{{"key", user_key}});
    if (!answer) return failed(answer.error().message);
    if (!answer->is_array()) {
        auto message = modelslab_error_message(*answer);
        return failed("ModelsLab's model list: " + (message ? *message : "no list came back"));
    }
    auto loras = std::make_shared<std::vector<LoraEntry>>();
    for (const auto& element : *answer) {
        // Fields are compared as JSON values with a null default, so a missing or non-text field
        // just fails the test and skips the record.
        if (!element.is_object() || element.value("model_subcategory", Json()) != "lora" ||
            element.value("status", Json()) != "model_ready")
            continue;
        if (auto entry = modelslab_lora_entry(element)) loras->push_back(std::move(*entry));
    }
    std::shared_ptr<const std::vector<LoraEntry>> kept = loras;
    std::lock_guard guard(cache.lock);
    cache.fetched = std::chrono::steady_clock::now();
    cache.loras = kept;
    return kept;
}

std::optional<std::string> modelslab_page_model_id(std::string_view text) {
    auto base_url = image_vendor_base(ImageVendor::ModelsLab);
    if (!base_url) return std::nullopt;
    std::string_view host = *base_url;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    // The scheme is cut off the base so that a link pasted without it, or inside other text, is
    // found as well.
    const std::string marker = std::string(host) + "/models/";
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    // With "imagen/some-model/?tab=api" after the marker, this cut leaves "imagen/some-model/",
    // the trailing slash goes next, and the last segment gives "some-model". Without ? or #,
    // find_first_of returns npos and the whole rest is kept.
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (rest.ends_with('/')) rest.remove_suffix(1);
    if (auto slash = rest.rfind('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
    if (!is_model_id(rest)) return std::nullopt;
    return std::string(rest);
}

// Pairs are vendor id first, own id second, for text-to-image models on the ImagesV6 API only.
std::vector<std::pair<std::string, std::string>> listed_modelslab_models(const std::vector<const ImageModel*>& added) {
    std::vector<std::pair<std::string, std::string>> listed;
    auto add = [&](const ImageModel& model) {
        if (model.backend.vendor != ImageVendor::ModelsLab || model.backend.modelslab_api != ModelsLabApi::ImagesV6 ||
            model.mode != ImageMode::TextToImage)
            return;
        auto same =
            std::find_if(listed.begin(), listed.end(), [&](const auto& p) { return p.first == model.vendor_model_id; });
        // A repeated vendor id keeps its place in the list but takes the later model's id. Added
        // models come after the built-in ones, so an added model wins over a built-in one with the
        // same vendor id.
        if (same != listed.end())
            same->second = model.id;
        else
            listed.emplace_back(model.vendor_model_id, model.id);
    };
    for (const auto& model : builtin_image_models()) add(model);
    for (const auto* model : added) add(*model);
    return listed;
}

}  // namespace quorvane::server
