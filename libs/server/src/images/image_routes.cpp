/*
 * Answers the requests under /api/images: the model catalog, the 18+ confirmation, model search
 * and adding, LoRAs, renders and the gallery. A handler reads its query, path or body, calls the
 * image functions and turns a failed Result into an ApiError that says what was being done. A
 * render is answered at once with an id; the client asks for the job by that id and fetches files
 * by name. The confirmation and the added models are read from disk for each request that needs
 * them, so a change made by one handler is seen by the next.
 */
#include "quorvane/server/images/image_routes.hpp"

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/file_stream.hpp"
#include "quorvane/server/common/ranged_file.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/images/added_models.hpp"
#include "quorvane/server/images/gallery.hpp"
#include "quorvane/server/images/jobs.hpp"
#include "quorvane/server/images/request.hpp"
#include "quorvane/server/images/runner.hpp"
#include "quorvane/server/images/adult.hpp"
#include "quorvane/server/images/lookup.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/images/modelslab_prices.hpp"
#include "quorvane/server/images/modelslab_search.hpp"
#include "quorvane/server/images/openrouter_catalog.hpp"
#include "quorvane/server/images/siray_catalog.hpp"
#include "quorvane/server/providers/connections.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

auto log() { return base::logger("quorvane_server::images"); }

// Route handlers already run on the blocking pool, so the file work of
// these "tasks" runs in place.
ApiResult<std::vector<const ImageModel*>> added_models_task() {
    auto models = added_image_models();
    if (!models) return std::unexpected(ApiError::internal("Read your added models: " + models.error().message));
    return std::move(*models);
}

ApiResult<std::optional<std::uint64_t>> adult_confirmation_task() {
    auto confirmed = read_adult_confirmation();
    if (!confirmed)
        return std::unexpected(ApiError::internal("Read the 18+ confirmation: " + confirmed.error().message));
    return *confirmed;
}

Json adult_answer(std::optional<std::uint64_t> confirmed_at) {
    Json out = Json::object();
    out["confirmed"] = confirmed_at.has_value();
    // Null when there is no confirmation, so the answer has both members either way.
    out["confirmed_at"] = confirmed_at ? Json(*confirmed_at) : Json();
    return out;
}

RouteResult images_catalog(AppState&, net::Request&) {
    auto connections = read_provider_connections();
    if (!connections) return std::unexpected(ApiError::internal("Read providers: " + connections.error().message));
    const auto states = image_vendor_states(*connections);
    Json backends = Json::array();
    bool siray = false, openrouter = false;
    for (const auto& state : states) {
        backends.push_back(Json(to_json(state)));
        siray = siray || (state.id == "siray" && state.configured);
        openrouter = openrouter || (state.id == "openrouter" && state.configured);
    }
    // Comes before the two catalogs are read below. Each flag is true only when that vendor is
    // configured.
    refresh_image_catalogs(siray, openrouter);
    auto catalog_models = siray_catalog_models();
    auto openrouter_models = openrouter_catalog_models();
    catalog_models.insert(catalog_models.end(), openrouter_models.begin(), openrouter_models.end());

    // Added models that cannot be read are logged and left out, so the built-in and vendor models
    // still reach the page. Unreadable connections or an unreadable confirmation fail the whole
    // answer instead.
    std::vector<const ImageModel*> added;
    if (auto read = added_models_task()) {
        added = std::move(*read);
    } else {
        log()->error("image catalog served without the user's added models: {}",
                     base::escape_control_chars(read.error().message()));
    }
    // The first ModelsLab connection supplies the key; with none, the price call below is made
    // without one.
    std::optional<std::string> modelslab_key;
    for (const auto& connection : *connections) {
        if (connection.kind == "modelslab") {
            modelslab_key = connection.api_key;
            break;
        }
    }
    modelslab_prices_for(modelslab_key, added);
    auto confirmed = QV_TRY(adult_confirmation_task());

    Json models = Json::array();
    // Built-in models first, then the vendor catalogs, then the user's own; the flag is true just
    // for the last group.
    for (const auto& model : builtin_image_models()) models.push_back(catalog_entry_of(model, false));
    for (const auto* model : catalog_models) models.push_back(catalog_entry_of(*model, false));
    for (const auto* model : added) models.push_back(catalog_entry_of(*model, true));
    Json out = Json::object();
    out["adult_confirmed"] = confirmed.has_value();
    out["backends"] = std::move(backends);
    out["models"] = std::move(models);
    return net::Response::json(out);
}

RouteResult images_adult_get(AppState&, net::Request&) {
    auto confirmed = QV_TRY(adult_confirmation_task());
    return net::Response::json(adult_answer(confirmed));
}

RouteResult images_adult_confirm(AppState&, net::Request&) {
    auto saved = save_adult_confirmation();
    if (!saved) return std::unexpected(ApiError::internal("Save the 18+ confirmation: " + saved.error().message));
    return net::Response::json(adult_answer(saved->confirmed_at));
}

RouteResult images_adult_withdraw(AppState&, net::Request&) {
    auto removed = remove_adult_confirmation();
    if (!removed) return std::unexpected(ApiError::internal("Remove the 18+ confirmation: " + removed.error().message));
    // Withdrawing twice gives 204 and then a 404, since the second call finds no file.
    if (!*removed) return std::unexpected(ApiError::not_found("No 18+ confirmation on record"));
    return net::Response::empty(204);
}

RouteResult images_generate(AppState&, net::Request& req) {
    auto request = QV_TRY(read_json_body<GenerateRequest>(req));
    auto checked = check_generate_request(request);
    if (!checked) return std::unexpected(ApiError(checked.error()));
    const ImageModel& model = **checked;
    // Two cases need the confirmation: a model marked `unscreened`, whatever the request says, and
    // a model with a filter switch when the request turns it off. For a model with neither mark,
    // safety_checker false does not lead to the question.
    if (model.unscreened || (model.nsfw_toggle && !request.safety_checker)) {
        // Read at this moment and not remembered, so a withdrawal takes effect with the next
        // render.
        auto confirmed = QV_TRY(adult_confirmation_task());
        if (!confirmed)
            return std::unexpected(ApiError::forbidden(
                "The safety filter can only be off after you confirm you are 18 or older. Turn the filter on, or switch "
                "it off again to confirm."));
    }
    const std::string id = new_image_id();
    // The job is on record before the work is started and before the id is sent, so a client that
    // asks straight away does not get a 404.
    image_job_insert(id);
    // Copied here because the request is moved away when the job is spawned. Slashes become
    // colons: "a/b/c" is logged as "a:b:c".
    std::string model_log_id = request.model;
    std::replace(model_log_id.begin(), model_log_id.end(), '/', ':');
    spawn_image_job(std::move(request), id, std::move(model_log_id));
    return net::Response::json(Json{{"id", id}}, 202);
}

RouteResult images_job(AppState&, net::Request& req) {
    const std::string id(req.param("id").value_or(""));
    auto job = image_job_status(id);
    if (!job) return std::unexpected(ApiError::not_found("No image job " + id));
    return net::Response::json(to_json(*job));
}

std::string_view download_type(std::string_view name) {
    // gallery_file_path has accepted the name by now, so the extension is png, jpg, mp4 or webp,
    // and png is what falls through to the end.
    const std::string_view ext = name.substr(name.rfind('.') + 1);
    if (ext == "webp") return "image/webp";
    if (ext == "jpg") return "image/jpeg";
    if (ext == "mp4") return "video/mp4";
    return "image/png";
}

// Streamed, and by byte range when asked (a clip seeks), as the other file
// routes send files: a large picture viewed by several tabs is never held.
RouteResult images_file(AppState&, net::Request& req) {
    // A missing parameter becomes an empty name, which gallery_file_path turns down, so it ends as
    // a 404.
    const std::string name(req.param("name").value_or(""));
    auto path = gallery_file_path(name);
    if (!path) return std::unexpected(ApiError::not_found("No such image"));
    // A link put there since the look is not followed.
    auto file = net::FileStream::open(*path, false);
    // The file can vanish between the look and the open. That, and a file the server may not read,
    // answer like an unknown name; other failures are reported as internal errors.
    if (!file && (file.error().kind == Error::Kind::NotFound || file.error().kind == Error::Kind::PermissionDenied))
        return std::unexpected(ApiError::not_found("No such image"));
    if (!file) return std::unexpected(ApiError::internal("Read image: " + file.error().message));
    net::Response response = ranged_file_reply(req, std::move(*file), std::string(download_type(name)));
    // The name holds the render's id and index, so it stands for one picture and a browser can
    // keep it without asking again. The 31536000 seconds are 365 days, and "private" keeps shared
    // caches from storing it.
    response.headers.set("Cache-Control", "private, max-age=31536000, immutable");
    return response;
}

RouteResult images_gallery_list(AppState&, net::Request&) {
    auto records = list_gallery();
    if (!records) return std::unexpected(ApiError::internal("Read the gallery: " + records.error().message));
    Json items = Json::array();
    for (const auto& record : *records) items.push_back(record_value(record));
    return net::Response::json(Json{{"items", std::move(items)}});
}

// Sent in the query because the request body is the picture's raw bytes.
struct GallerySaveQuery {
    std::optional<std::string> prompt;
    std::optional<std::string> source;
};

void read_query(net::QueryReader& reader, GallerySaveQuery& query) {
    reader.optional("prompt", query.prompt);
    reader.optional("source", query.source);
}

RouteResult images_gallery_add(AppState&, net::Request& req) {
    auto query = QV_TRY(net::query<GallerySaveQuery>(req));
    UploadBody body(req);
    std::optional<std::string_view> source;
    // A view into `query`, which lives until the handler returns and so outlasts the call below.
    if (query.source) source = *query.source;
    auto record = add_to_gallery(body, query.prompt.value_or(""), source);
    // Looked at before the record: when the upload itself was turned down, the client gets that
    // answer and not the gallery error that followed from it.
    if (auto refusal = body.take_refusal()) return std::unexpected(ApiError(std::move(*refusal)));
    if (!record) {
        return std::unexpected(ApiError::from(record.error(), kGallerySaveReplies));
    }
    return net::Response::json(to_json(*record), 201);
}

RouteResult images_gallery_delete(AppState&, net::Request& req) {
    const std::string id(req.param("id").value_or(""));
    auto removed = delete_gallery_entry(id);
    if (!removed) return std::unexpected(ApiError::internal("Delete the image: " + removed.error().message));
    // Text that is no id and an id with nothing stored both come back as false, so they share this
    // answer.
    if (!*removed) return std::unexpected(ApiError::not_found("No such image"));
    return net::Response::empty(204);
}

// The two model bases an added model may have.
Json model_bases_json() {
    Json bases = Json::array();
    for (const auto& base : image_model_bases()) bases.push_back({{"id", base.name}, {"label", base.base_label}});
    return bases;
}

// The label shown for a base, or null when the base is not in the table.
Json base_label_of(std::string_view base) {
    for (const auto& row : image_model_bases())
        if (row.name == base) return std::string(row.base_label);
    return nullptr;
}

struct ModelSearchQuery {
    std::optional<std::string> q;
    std::optional<std::string> base;
};

void read_query(net::QueryReader& reader, ModelSearchQuery& query) {
    reader.optional("q", query.q);
    reader.optional("base", query.base);
}

RouteResult images_models_search(AppState&, net::Request& req) {
    auto query = QV_TRY(net::query<ModelSearchQuery>(req));
    // `base=` with nothing after it means the same as leaving it out: both bases are searched.
    if (query.base && query.base->empty()) query.base.reset();
    // These are the same two names the search below falls back on. Checked before the key is
    // looked up, so a wrong base is reported even with no connection.
    if (query.base && *query.base != "stable_diffusion" && *query.base != "stable_diffusion_xl")
        return std::unexpected(ApiError::bad_request("no settings for base " + *query.base));
    auto key = connected_provider_key(ImageVendor::ModelsLab);
    if (!key) return std::unexpected(ApiError(key.error()));
    const std::string q = query.q.value_or("");
    std::vector<ModelslabModel> found;
    // A query that names a model's page leads to one lookup of that model, and the base filter
    // plays no part in it; other text is searched for.
    if (auto page_id = modelslab_page_model_id(base::trim_unicode_whitespace(q))) {
        auto detail = modelslab_model_detail(*key, *page_id);
        if (!detail) return std::unexpected(ApiError(detail.error()));
        // A model the lookup does not find leaves the list empty, which is a normal answer and not
        // an error.
        if (*detail) found.push_back(std::move(**detail));
    } else {
        std::vector<std::string> bases;
        if (query.base)
            bases = {*query.base};
        else
            bases = {"stable_diffusion", "stable_diffusion_xl"};
        // One thread per base, so two searches take about as long as the slower one. The threads
        // hold `key` by reference: a future from std::async waits in its destructor, so even the
        // early return below does not leave a thread with a dead key.
        std::vector<std::future<Result<std::vector<ModelslabModel>>>> searches;
        for (const auto& base : bases)
            searches.push_back(
                std::async(std::launch::async, [&key, base, q] { return modelslab_model_search(*key, base, q); }));
        // Taken in the order of the bases, not of arrival, so the outcome does not depend on which
        // search ends first. When an id comes back twice, the first one is kept.
        for (auto& search : searches) {
            auto models = search.get();
            if (!models) return std::unexpected(ApiError(models.error()));
            for (auto& model : *models)
                if (std::none_of(found.begin(), found.end(), [&](const ModelslabModel& m) { return m.id == model.id; }))
                    found.push_back(std::move(model));
        }
        // Most used first, then by name. Without this sort the models of one base would all stand
        // before those of the other.
        std::stable_sort(found.begin(), found.end(), [](const ModelslabModel& a, const ModelslabModel& b) {
            if (a.uses != b.uses) return a.uses > b.uses;
            return a.name < b.name;
        });
    }
    auto added = QV_TRY(added_models_task());
    const auto listed = listed_modelslab_models(added);
    Json models = Json::array();
    for (const auto& model : found) {
        Json item = {{"id", model.id},
                     {"name", model.name},
                     {"base", model.base},
                     {"base_label", base_label_of(model.base)},
                     {"uses", model.uses}};
        // `listed` is set only for a model that is already in the user's catalog, and holds the id
        // it has there; a missing member means it can still be added.
        for (const auto& [vendor_id, registry_id] : listed)
            if (vendor_id == model.id) item["listed"] = registry_id;
        models.push_back(std::move(item));
    }
    return net::Response::json(Json{{"models", std::move(models)}, {"bases", model_bases_json()}});
}

struct LoraQuery {
    std::string model;
};

void read_query(net::QueryReader& reader, LoraQuery& query) { reader.required("model", query.model); }

RouteResult images_loras(AppState&, net::Request& req) {
    auto query = QV_TRY(net::query<LoraQuery>(req));
    auto found = find_image_model(query.model);
    // Two levels: the outer one is a lookup that failed, the inner one a lookup that worked but
    // knows no such model.
    if (!found) return std::unexpected(ApiError(found.error()));
    if (!*found) return std::unexpected(ApiError::bad_request("unknown image model: " + query.model));
    const ImageModel& model = **found;
    // Also guards the two places below that read *model.lora_base.
    if (!model.lora_base) return std::unexpected(ApiError::bad_request(model.label + " takes no LoRA"));
    // The key is handed over as a function, so a missing connection is an error only if
    // modelslab_loras asks for the key.
    auto loras = modelslab_loras([] { return connected_provider_key(ImageVendor::ModelsLab); });
    if (!loras) return std::unexpected(ApiError(loras.error()));
    // Pointers into the list behind `loras`, which therefore has to stay in place until the answer
    // is built.
    std::vector<const LoraEntry*> fitting;
    for (const auto& lora : **loras)
        if (lora.model_category == *model.lora_base) fitting.push_back(&lora);
    // The same order as the model search: most used first, names from A to Z among equals.
    std::stable_sort(fitting.begin(), fitting.end(), [](const LoraEntry* a, const LoraEntry* b) {
        if (a->api_calls != b->api_calls) return a->api_calls > b->api_calls;
        return a->model_name < b->model_name;
    });
    Json list = Json::array();
    for (const auto* lora : fitting)
        list.push_back(
            {{"id", lora->model_id}, {"name", lora->model_name}, {"nsfw", lora->is_nsfw}, {"uses", lora->api_calls}});
    return net::Response::json(Json{{"base", *model.lora_base}, {"loras", std::move(list)}});
}

RouteResult images_model_add(AppState&, net::Request& req) {
    auto body = QV_TRY(read_json_body<AddModelBody>(req));
    const std::string id(base::trim_unicode_whitespace(body.id));
    auto added = QV_TRY(added_models_task());
    // A model already listed is answered with added: false and its existing id, before a key or
    // the vendor is needed. Sending the same request again therefore makes no second record.
    for (const auto& [vendor_id, registry_id] : listed_modelslab_models(added))
        if (vendor_id == id) return net::Response::json(Json{{"added", false}, {"model", registry_id}});
    auto key = connected_provider_key(ImageVendor::ModelsLab);
    if (!key) return std::unexpected(ApiError(key.error()));
    auto detail = modelslab_model_detail(*key, id);
    if (!detail) return std::unexpected(ApiError(detail.error()));
    // The lookup worked but gave no model that can be added, so the user is told which kinds are
    // accepted.
    if (!*detail)
        return std::unexpected(ApiError::bad_request(
            id +
            " is not a ModelsLab checkpoint Zadov Ezodud can run: it adds SD 1.5 and SDXL community models — "
            "LoRAs go in the LoRA fold, and inpainting, ControlNet and resold models are not added this way"));
    auto file = image_models_file();
    if (!file) return std::unexpected(ApiError::internal("Save your added models: " + file.error().message));
    // What is stored comes from the vendor's answer, not from the request body, which supplied
    // only the id to look up.
    auto entry = add_image_model(*file, new_added_model((*detail)->id, (*detail)->name, (*detail)->base));
    if (!entry) return std::unexpected(ApiError::internal("Save your added models: " + entry.error().message));
    return net::Response::json(Json{{"added", true}, {"model", (*entry)->id}}, 201);
}

struct ModelIdQuery {
    std::string id;
};

void read_query(net::QueryReader& reader, ModelIdQuery& query) { reader.required("id", query.id); }

RouteResult images_model_remove(AppState&, net::Request& req) {
    auto query = QV_TRY(net::query<ModelIdQuery>(req));
    auto file = image_models_file();
    if (!file) return std::unexpected(ApiError::internal("Save your added models: " + file.error().message));
    auto removed = remove_image_model(*file, query.id);
    if (!removed) return std::unexpected(ApiError::internal("Save your added models: " + removed.error().message));
    // False means no added model matched the id; this is kept apart from a file that could not be
    // read or written.
    if (!*removed) return std::unexpected(ApiError::not_found("No model you added has that id"));
    return net::Response::empty(204);
}

}  // namespace

void warm_image_catalogs() {
    // Stays false when the connections cannot be read, so the two calls below are still made, with
    // no refresh asked for. No error is reported, since there is no request to answer.
    bool siray = false, openrouter = false;
    if (auto connections = read_provider_connections()) {
        for (const auto& state : image_vendor_states(*connections)) {
            siray = siray || (state.id == "siray" && state.configured);
            openrouter = openrouter || (state.id == "openrouter" && state.configured);
        }
    }
    siray_catalog_with_refresh(siray);
    openrouter_catalog_with_refresh(openrouter);
}

void register_image_routes(Routes& routes) {
    // The names in braces are the ones the handlers pass to req.param. If one is renamed here
    // alone, its handler sees an empty string and finds nothing.
    routes.get("/api/images/catalog", images_catalog);
    routes.get("/api/images/adult", images_adult_get);
    routes.put("/api/images/adult", images_adult_confirm);
    routes.del("/api/images/adult", images_adult_withdraw);
    routes.get("/api/images/models/search", images_models_search);
    routes.get("/api/images/loras", images_loras);
    routes.post("/api/images/models", images_model_add);
    routes.del("/api/images/models", images_model_remove);
    routes.post("/api/images/generate", images_generate);
    routes.get("/api/images/jobs/{id}", images_job);
    routes.get("/api/images/file/{name}", images_file);
    routes.get("/api/images/gallery", images_gallery_list);
    routes.post("/api/images/gallery", images_gallery_add);
    routes.del("/api/images/gallery/{id}", images_gallery_delete);
}

}  // namespace quorvane::server
