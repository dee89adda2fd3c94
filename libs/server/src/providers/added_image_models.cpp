/*
 * Keeps a list of added image models in a JSON file and turns a record into a full model entry by
 * copying the settings of its base family and filling in id and label. Adding and removing each
 * load the whole file, change the list and save it again under one process-wide lock. The entries
 * live in a separate in-memory store with its own lock and stay valid until the process ends, even
 * after their record is removed from the file.
 */
#include "quorvane/server/providers/added_image_models.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"

// ---- The record ----

namespace quorvane::base::form {

// Pairs the members of Added with their JSON keys. A specialization has to be declared before the
// first use that would instantiate it, so it stands ahead of to_json and from_json.
template <>
struct RecordForm<server::Added> {
    using M = server::Added;
    static constexpr std::string_view expecting = "struct Added";
    static constexpr std::array fields{
        field<&M::vendor_model_id>("vendor_model_id", Req),
        field<&M::label>("label", Req),
        field<&M::base>("base", Req),
        // Any whole number from 0 ("an unsigned integer").
        field<&M::added_at, unsigned_member<std::uint64_t>>("added_at", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

void to_json(base::OrderedJson& out, const Added& record) { out = base::form::to_ordered_json(record); }

Result<Added> Added::from_json(const base::OrderedJson& value) { return base::form::read_record_object<Added>(value); }

// ---- Base families and entries ----

namespace {

// Leaves id, label, family and vendor_model_id unset; added_model_entry fills them in the copy it
// makes. The two families differ only in name and resolutions.
AddedModelEntry base_entry(std::string_view base, std::vector<std::string> resolutions) {
    AddedModelEntry entry;
    entry.mode = "text_to_image";
    entry.ratios = {"1:1", "4:3", "3:4", "3:2", "2:3", "16:9", "9:16"};
    entry.resolutions = std::move(resolutions);
    entry.max_images = 0;
    entry.max_prompt = 5000;
    entry.negative = true;
    entry.seed = true;
    entry.nsfw_toggle = true;
    entry.unscreened = false;
    entry.lora_base = std::string(base);
    entry.steps = 30;
    entry.default_params = {{"guidance_scale", "7"}};
    return entry;
}

const std::array<BaseSettings, 2>& bases() {
    static const std::array<BaseSettings, 2> kBases{
        BaseSettings{"stable_diffusion", "SD 1.5", base_entry("stable_diffusion", {"768", "1K"})},
        BaseSettings{"stable_diffusion_xl", "SDXL", base_entry("stable_diffusion_xl", {"1K"})},
    };
    return kBases;
}

// Spelled out for ASCII, because std::isalnum depends on the locale.
bool is_model_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// The first three fields are the record's raw values and serve as the lookup key; entry holds the
// finished result, whose label may be trimmed.
struct StoredEntry {
    std::string vendor_model_id;
    std::string label;
    std::string base;
    AddedModelEntry entry;
};

// Entries are handed out as plain pointers and never freed, so the store is
// deliberately leaked rather than destroyed at exit.
struct EntryStore {
    std::mutex lock;
    // Each entry has its own allocation, so growing the vector moves only the unique_ptrs, and
    // pointers handed out earlier stay good.
    std::vector<std::unique_ptr<StoredEntry>> entries;
};

EntryStore& entry_store() {
    static EntryStore* store = new EntryStore();
    return *store;
}

// Makes every read-modify-write of the file exclusive within the process.
std::mutex& file_lock() {
    // This mutex is not recursive: add_image_model and remove_image_model hold it around load and
    // save, which therefore must not lock it themselves.
    static std::mutex lock;
    return lock;
}

Error io_error(std::string_view what, const std::filesystem::path& path, std::string_view cause) {
    return Error(Error::Kind::Io, std::string(what) + " " + path.string() + ": " + std::string(cause));
}

Status write_text(const std::filesystem::path& file, const std::string& text) {
    if (auto written = base::write_file_atomic(file, text, base::FileMode::keep_or(0600)); !written)
        return std::unexpected(io_error("Write", file, written.error().message));
    return ok();
}

}  // namespace

std::span<const BaseSettings> image_model_bases() { return bases(); }

bool is_model_id(std::string_view text) {
    return !text.empty() && text.size() <= 200 && std::all_of(text.begin(), text.end(), is_model_id_char);
}

std::string added_model_registry_id(std::string_view vendor_model_id) {
    return "modelslab/" + std::string(vendor_model_id);
}

// Returns nullptr for an unknown base or an id that is_model_id refuses. The same id, label and
// base give the same pointer again; a changed label or base creates another entry with the same
// registry id and leaves the older one untouched for whoever still holds it.
const AddedModelEntry* added_model_entry(const Added& record) {
    auto base = std::find_if(bases().begin(), bases().end(),
                             [&](const BaseSettings& settings) { return settings.name == record.base; });
    if (base == bases().end() || !is_model_id(record.vendor_model_id)) return nullptr;

    EntryStore& store = entry_store();
    std::lock_guard guard(store.lock);
    for (const auto& stored : store.entries) {
        if (stored->vendor_model_id == record.vendor_model_id && stored->label == record.label &&
            stored->base == record.base)
            return &stored->entry;
    }
    auto stored =
        std::make_unique<StoredEntry>(StoredEntry{record.vendor_model_id, record.label, record.base, base->entry});
    AddedModelEntry& entry = stored->entry;
    entry.id = added_model_registry_id(record.vendor_model_id);
    std::string_view label = base::trim_unicode_whitespace(record.label);
    // A label of blanks falls back to the vendor id: "my-model" with label "  " gets id
    // "modelslab/my-model" and label "my-model".
    entry.label = label.empty() ? record.vendor_model_id : std::string(label);
    entry.family = entry.id;
    entry.vendor_model_id = record.vendor_model_id;
    store.entries.push_back(std::move(stored));
    return &entry;
}

// ---- The file ----

Result<std::vector<Added>> load_added_image_models(const std::filesystem::path& file) {
    auto text = base::read_file(file);
    // A missing or blank file is an empty list. Other read errors are passed on, since taking them
    // for an empty list would let the next add save over the existing records.
    if (!text && text.error().kind == Error::Kind::NotFound) return std::vector<Added>();
    if (!text) return std::unexpected(text.error());
    if (base::trim_unicode_whitespace(*text).empty()) return std::vector<Added>();

    auto parse_failure = [](const Error& error) {
        return std::unexpected(Error(Error::Kind::Parse, "Parse image-models.json: " + error.message));
    };
    auto value = base::parse_json_checked(*text);
    if (!value) return parse_failure(value.error());
    if (!value->is_array()) return parse_failure(base::invalid_type(*value, "a sequence"));

    std::vector<Added> models;
    models.reserve(value->size());
    for (const auto& item : *value) {
        auto record = Added::from_json(item);
        // One bad record fails the whole load. Skipping it would make the next add or remove write
        // the file back without it.
        if (!record) return parse_failure(record.error());
        models.push_back(std::move(*record));
    }
    return models;
}

Status save_added_image_models(const std::filesystem::path& file, const std::vector<Added>& models) {
    if (file.has_parent_path()) {
        if (auto made = base::ensure_private_dir(file.parent_path()); !made)
            return std::unexpected(io_error("Create folder", file.parent_path(), made.error().message));
    }

    std::string text;
    // dump() throws on text that is not valid UTF-8. The text is complete before the file is
    // written, so a failure here leaves the old contents in place.
    try {
        text = base::OrderedJson(models).dump(2);
    } catch (const std::exception& ex) {
        return fail(Error::Kind::Internal, std::string("Serialize image models: ") + ex.what());
    }

    return write_text(file, text);
}

Result<const AddedModelEntry*> add_image_model(const std::filesystem::path& file, const Added& record) {
    // The id is tested here as well, because the nullptr below would not tell a bad id from an
    // unknown base.
    if (!is_model_id(record.vendor_model_id))
        return fail(Error::Kind::InvalidInput, "not a model id: " + record.vendor_model_id);
    // Fetched before file_lock is taken, so the store's lock and the file lock are not held at the
    // same time.
    const AddedModelEntry* entry = added_model_entry(record);
    if (entry == nullptr) return fail(Error::Kind::InvalidInput, "no settings for base " + record.base);

    std::lock_guard guard(file_lock());
    auto models = QV_TRY(load_added_image_models(file));
    auto same = std::find_if(models.begin(), models.end(),
                             [&](const Added& existing) { return existing.vendor_model_id == record.vendor_model_id; });
    // The vendor id is the key: adding it again updates label and base, while the record keeps its
    // place in the list and its old added_at.
    if (same != models.end()) {
        same->label = record.label;
        same->base = record.base;
    } else {
        models.push_back(record);
    }
    QV_TRY(save_added_image_models(file, models));
    return entry;
}

Result<bool> remove_image_model(const std::filesystem::path& file, std::string_view registry_id) {
    std::lock_guard guard(file_lock());
    auto models = QV_TRY(load_added_image_models(file));
    // Compares full registry ids, so "modelslab/my-model" removes the record and a bare "my-model"
    // matches nothing. Without a match the file is not written.
    auto removed = std::erase_if(models, [&](const Added& existing) {
        return added_model_registry_id(existing.vendor_model_id) == registry_id;
    });
    if (removed == 0) return false;
    QV_TRY(save_added_image_models(file, models));
    return true;
}

}  // namespace quorvane::server
