/*
 * Keeps pictures and clips in one folder, with a JSON record beside them that ties the files to
 * their prompt and settings. An id of 32 hex digits names both, `{id}-{index}.{ext}` for a file
 * and `{id}.json` for the record, and listing, serving and deleting rely on that naming to find
 * what belongs together. Renders are stored file by file and then saved as one entry, which also
 * stamps the record into the files; pictures from the page are staged, recognised by their bytes
 * and put in place. In both cases the record is written after the files it names.
 */
#include "quorvane/server/images/gallery.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "image_files.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/jobs.hpp"
#include "quorvane/server/images/stamp.hpp"
#include "quorvane/server/images/venice_images.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

auto log() { return base::logger("quorvane_server::images"); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The shortest decimal that reads back as the same 32-bit number, as a JSON number.
Json float_number(float value) {
    // For 0.8f the buffer holds 0.8, and reading those digits as a double keeps the JSON at 0.8; a
    // direct cast would give 0.800000011920929.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return Json(static_cast<double>(value));
    double widened = 0;
    std::from_chars(buffer, end, widened);
    return Json(widened);
}

// A LoRA strength as the shortest decimal of its 32-bit value, or widened to 64 bits.
Json loras_json(const std::vector<LoraPick>& loras, bool widen) {
    Json out = Json::array();
    for (const auto& pick : loras) {
        Json item = Json::object();
        item["id"] = pick.id;
        item["strength"] = widen ? Json(static_cast<double>(pick.strength)) : float_number(pick.strength);
        out.push_back(std::move(item));
    }
    return out;
}

Json write_loras(const std::vector<LoraPick>& loras) { return loras_json(loras, false); }

Json write_extras(const std::map<std::string, nlohmann::json>& extras) {
    Json out = Json::object();
    for (const auto& [key, value] : extras) out[key] = base::to_ordered_json_value(value);
    return out;
}

// The members read in ways of their own: their refusals carry the places of
// the text but no member name of their own, and the numbers keep the words
// of the unsigned reader.

Result<std::optional<std::int64_t>> read_seed(const Json& object, std::string_view key) {
    const Json* seed = base::present_member(object, key);
    if (!seed) return std::nullopt;
    // True for signed and unsigned integers alike, so 7 and -7 both pass, while 7.0 is a float and
    // is refused.
    if (!seed->is_number_integer()) return std::unexpected(base::invalid_type(*seed, "i64"));
    return seed->get<std::int64_t>();
}

Result<std::vector<LoraPick>> read_loras(const Json& object, std::string_view key) {
    std::vector<LoraPick> loras;
    const Json* list = base::present_member(object, key);
    if (!list) return loras;
    if (!list->is_array()) return std::unexpected(base::invalid_type(*list, "a sequence"));
    // The first pick that cannot be read ends the loop with its error, so one bad pick refuses the
    // whole list.
    for (const auto& item : *list) loras.push_back(QV_TRY(LoraPick::from_json(item)));
    return loras;
}

Result<std::map<std::string, nlohmann::json>> read_extras(const Json& object, std::string_view key) {
    std::map<std::string, nlohmann::json> extras;
    const Json* map = base::present_member(object, key);
    if (!map) return extras;
    if (!map->is_object()) return std::unexpected(base::invalid_type(*map, "a map"));
    for (auto it = map->begin(); it != map->end(); ++it) extras[it.key()] = base::to_json_value(*it);
    return extras;
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// In its declared member order; the optional members are left out when absent.
template <>
struct RecordForm<server::ImageRecord> {
    using R = server::ImageRecord;
    static constexpr std::string_view expecting = "struct ImageRecord";
    // Where a field names functions, the first reads the member and the second writes it.
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::model>("model", Req),
        field<&R::prompt>("prompt", Req),
        field<&R::negative_prompt>("negative_prompt", Opt, Omit),
        field<&R::ratio>("ratio", Req),
        field<&R::resolution>("resolution", Req),
        field<&R::seed, server::read_seed>("seed", Opt, Omit),
        field<&R::safety_checker>("safety_checker", Req),
        field<&R::duration, optional_unsigned_member<std::uint32_t>>("duration", Opt, Omit),
        field<&R::images, listed_strings>("images", Req),
        field<&R::created_at, unsigned_member<std::uint64_t>>("created_at", Req),
        field<&R::finished_at, unsigned_member<std::uint64_t>>("finished_at", Req),
        field<&R::source>("source", Opt, Omit),
        field<&R::loras, server::read_loras, server::write_loras>("loras", Opt, Omit),
        field<&R::extras, server::read_extras, server::write_extras>("extras", Opt, Omit),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// The largest picture a save from the page takes (64 MiB).
constexpr std::uint64_t kGalleryPictureCap = 67'108'864;

fs::path record_path(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".json"); }

std::uint64_t now() { return unix_seconds_now(); }

}  // namespace

nlohmann::ordered_json to_json(const ImageRecord& record) { return base::form::to_ordered_json(record); }

nlohmann::json record_value(const ImageRecord& record) {
    // Differs from to_json in the LoRA strengths, which go out widened: 0.8f is 0.8 in the record
    // file but 0.800000011920929 here. The gallery listing and the stamp inside the files use this
    // form.
    Json out = base::form::to_ordered_json(record);
    // Without the check, a record that has no LoRAs would carry an empty `loras` array.
    if (!record.loras.empty()) out["loras"] = loras_json(record.loras, true);
    return base::to_json_value(out);
}

Result<ImageRecord> read_image_record(std::string_view text) {
    // The same 15 names as the form's fields above; a member added to the record belongs in both
    // lists.
    static constexpr std::array<std::string_view, 15> kMembers{
        "id",       "model",  "prompt",     "negative_prompt", "ratio",  "resolution", "seed",  "safety_checker",
        "duration", "images", "created_at", "finished_at",     "source", "loras",      "extras"};
    const Json value = QV_TRY(base::read_record(text, kMembers, "struct ImageRecord"));
    return base::form::read_record_object<ImageRecord>(value);
}

std::string record_stamp_text(const ImageRecord& record, std::string_view provider) {
    nlohmann::json value = record_value(record);
    value["provider"] = std::string(provider);
    value["generator"] = "Quorvane Studio";
    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw on a prompt
    // with broken bytes.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string parameters_stamp_text(const ImageRecord& record, std::string_view provider) {
    // Prompt "a cat" with seed 7 and resolution 1024x1024 gives "a cat", a line break, then "Seed:
    // 7, Size: 1024x1024, Model: ..., Provider: ...". Seed and size drop out when not set, but
    // model and provider are put in regardless, so the last line is not empty.
    std::string text = record.prompt;
    if (record.negative_prompt) text += "\nNegative prompt: " + *record.negative_prompt;
    std::vector<std::string> items;
    if (record.seed) items.push_back("Seed: " + std::to_string(*record.seed));
    if (!record.resolution.empty()) items.push_back("Size: " + record.resolution);
    items.push_back("Model: " + record.model);
    items.push_back("Provider: " + std::string(provider));
    std::string line;
    for (const auto& item : items) line += (line.empty() ? "" : ", ") + item;
    return text + "\n" + line;
}

Result<fs::path> generated_images_dir() { return images::user_file("generated-images"); }

// Ids become parts of paths in record_path, and its callers that take an id check it here first:
// 32 hex digits leave no room for a slash or a dot. Upper and lower case both pass.
bool is_image_id(std::string_view text) { return text.size() == 32 && std::all_of(text.begin(), text.end(), is_hex); }

// Takes a name apart from its last dot and gives the id only when each part fits: 32 hex digits
// followed by `-0.png` give the 32 digits, while `-.png`, `-a.png`, `-0.PNG` and `-0.jpeg` give
// none.
std::optional<std::string> gallery_file_id(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view ext = name.substr(dot + 1);
    if (ext != "png" && ext != "jpg" && ext != "mp4" && ext != "webp") return std::nullopt;
    const std::string_view stem = name.substr(0, dot);
    const auto hyphen = stem.find('-');
    // The first hyphen must stand at position 32, which turns away shorter and longer ids in one
    // test. It also means the stem has at least 33 characters, so the substr(33) below yields at
    // worst an empty index and does not throw.
    if (hyphen != 32 || !is_image_id(stem.substr(0, 32))) return std::nullopt;
    const std::string_view index = stem.substr(33);
    if (index.empty() || !std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::string(stem.substr(0, 32));
}

std::optional<fs::path> gallery_file_path(std::string_view name) {
    // The name is checked before it is joined to the folder, so one with a path separator never
    // becomes a path.
    if (!gallery_file_id(name)) return std::nullopt;
    auto folder = generated_images_dir();
    if (!folder) return std::nullopt;
    fs::path path = *folder / std::string(name);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link is turned down even when it points to a
    // regular file. A missing file fails the same test.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    return path;
}

Result<std::string> store_render_file(std::string_view id, std::size_t index, std::string_view bytes,
                                      std::string_view content_type) {
    // Parameters are cut off first: "image/jpeg; q=1" becomes "image/jpeg". Without a semicolon,
    // find gives npos and substr keeps the whole text.
    const std::string type(base::trim_unicode_whitespace(content_type.substr(0, content_type.find(';'))));
    // A type other than the ones named here, image/png included, is settled by the bytes: "ftyp"
    // at offset 4 marks an MP4, and the rest is named png.
    std::string ext;
    if (type == "image/jpg" || type == "image/jpeg")
        ext = "jpg";
    else if (type == "image/webp")
        ext = "webp";
    else if (type == "video/mp4")
        ext = "mp4";
    else
        ext = bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" ? "mp4" : "png";
    const std::string name = std::string(id) + "-" + std::to_string(index) + "." + ext;
    auto folder = QV_TRY(generated_images_dir());
    QV_TRY(base::ensure_private_dir(folder));
    QV_TRY(base::write_file_atomic(folder / name, bytes, base::FileMode::secret()));
    // The bare name, not the path: records list names, and readers join them to the folder again.
    return name;
}

Status write_image_record(const fs::path& folder, const ImageRecord& record) {
    // Refused before the folder is made, since the id becomes the record's file name.
    if (!is_image_id(record.id)) return fail(Error::Kind::InvalidInput, "not a render id: " + record.id);
    QV_TRY(base::ensure_private_dir(folder));
    const std::string text = to_json(record).dump(2, ' ', false, Json::error_handler_t::replace);
    return base::write_file_atomic(record_path(folder, record.id), text, base::FileMode::secret());
}

void save_image_to_gallery(const std::string& id, const GenerateRequest& request, const std::vector<std::string>& names,
                           std::string_view provider) {
    // The files are already on disk by now, so nothing is returned: a failure from here on costs
    // the stamp or the gallery entry, and is logged.
    ImageRecord record;
    record.id = id;
    record.model = request.model;
    record.prompt = std::string(base::trim_unicode_whitespace(request.prompt));
    if (request.negative_prompt) {
        std::string negative(base::trim_unicode_whitespace(*request.negative_prompt));
        if (!negative.empty()) record.negative_prompt = std::move(negative);
    }
    record.ratio = request.ratio;
    record.resolution = request.resolution;
    record.seed = request.seed;
    record.safety_checker = request.safety_checker;
    record.duration = request.duration;
    record.images = names;
    record.loras = request.loras;
    record.extras = request.extras;
    record.finished_at = now();
    auto job = image_job_status(id);
    // A job that is no longer known lends no start time, so the finish time stands in. The listing
    // sorts by created_at and needs a value.
    record.created_at = job ? job->created_at : record.finished_at;

    auto folder = generated_images_dir();
    if (!folder) {
        log()->warn("images: render {} is saved but not in the gallery: {}", id, folder.error().message);
        return;
    }
    const std::string record_text = record_stamp_text(record, provider);
    const std::string parameters = parameters_stamp_text(record, provider);
    // A file that cannot be stamped is kept as it is, and the loop goes on to the others; the
    // entry is still written afterwards.
    for (const auto& name : names) {
        if (auto stamped = stamp_image_record(*folder / name, record_text, parameters); !stamped)
            log()->warn("images: {} is kept without its record inside: {}", name, stamped.error().message);
    }
    if (auto written = write_image_record(*folder, record); !written)
        log()->warn("images: render {} is saved but not in the gallery: {}", id, written.error().message);
}

Result<std::vector<ImageRecord>> list_gallery() {
    auto folder = QV_TRY(generated_images_dir());
    std::vector<ImageRecord> records;
    std::error_code ec;
    // No folder yet means nothing has been saved: an empty gallery, not an error.
    if (!fs::exists(folder, ec)) return records;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(Error::Kind::Io, "Read " + folder.string() + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Unlike a folder that cannot be opened, an error while stepping ends the walk and keeps
        // the entries read so far.
        if (ec) break;
        const std::string name = it->path().filename().string();
        // 37 is the 32 digits of an id plus the 5 characters of ".json"; this passes over the
        // pictures and clips in the same folder.
        if (name.size() != 37 || !name.ends_with(".json") || !is_image_id(name.substr(0, 32))) continue;
        auto text = base::read_file(it->path());
        if (!text) continue;
        auto record = read_image_record(*text);
        // The id inside must match the file's name, because deleting finds the record file by that
        // id. An unreadable record is passed over, so one bad file does not hide the others.
        if (!record || record->id != name.substr(0, 32)) continue;
        // Names in the record are checked against the disk: one that belongs to another id, is
        // gone or is a link is left out of the answer. The record file itself is not changed.
        std::erase_if(record->images, [&](const std::string& file) {
            auto id = gallery_file_id(file);
            std::error_code file_ec;
            return !id || *id != record->id || !fs::is_regular_file(fs::symlink_status(folder / file, file_ec));
        });
        if (record->images.empty()) continue;
        records.push_back(std::move(*record));
    }
    // Newest first. The id settles equal seconds, since a directory walk has no set order and the
    // list could otherwise change between calls.
    std::sort(records.begin(), records.end(), [](const ImageRecord& a, const ImageRecord& b) {
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.id > b.id;
    });
    return records;
}

Result<bool> delete_gallery_entry(std::string_view id) {
    auto folder = QV_TRY(generated_images_dir());
    // Text that is no id answers as if nothing was found, before it can become part of a path.
    if (!is_image_id(id)) return false;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return false;
    // Collected first and removed after the walk: whether a directory iterator still sees entries
    // removed under it is left open by the standard.
    std::vector<fs::path> files;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(Error::Kind::Io, "Read " + folder.string() + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto owner = gallery_file_id(it->path().filename().string());
        if (owner && *owner == id) files.push_back(it->path());
    }
    bool removed = false;
    for (const auto& file : files) {
        // False without an error means the file had already gone, which does not stop the delete.
        if (!fs::remove(file, ec) && ec) return fail(Error::Kind::Io, "Remove " + file.string() + ": " + ec.message());
        removed = true;
    }
    // The record goes last: when a file above cannot be removed, the record still stands and the
    // delete can be tried again.
    const fs::path record = record_path(folder, id);
    if (fs::remove(record, ec)) return true;
    if (ec) return fail(Error::Kind::Io, "Remove " + record.string() + ": " + ec.message());
    // Reached when there was no record file: leftover pictures that were removed still count as a
    // deletion.
    return removed;
}

Result<ImageRecord> add_to_gallery(UploadBody& body, std::string_view caption, std::optional<std::string_view> source) {
    // Refused is kept for faults in what the user sent. A Refused that comes up from the file work
    // is turned into Other by `failed`, so the caller does not take it for one of these.
    auto refuse = [](std::string sentence) { return fail(Error::Kind::Refused, std::move(sentence)); };
    auto failed = [](const Error& error) {
        return fail(error.kind == Error::Kind::Refused ? Error(Error::Kind::Other, error.message) : error);
    };
    auto folder = generated_images_dir();
    if (!folder) return failed(folder.error());
    std::optional<std::string> trimmed_source;
    // A blank source counts as none. Only the form of the name is checked, not whether that file
    // still exists.
    if (source) {
        std::string s(base::trim_unicode_whitespace(*source));
        if (!s.empty()) {
            if (!gallery_file_id(s)) return refuse("Not a gallery file: " + s);
            trimmed_source = std::move(s);
        }
    }
    const std::string prompt(base::trim_unicode_whitespace(caption));
    // Counted in characters, not bytes, and checked before the body is staged, so a caption that
    // is too long costs no disk work.
    if (base::char_count(prompt) > 4000) return refuse("The caption is longer than 4000 characters.");

    // The picture goes to disk as it arrives, beside the gallery's files.
    const std::string id = new_image_id();
    if (auto made = base::ensure_private_dir(*folder); !made) return failed(made.error());
    auto staged = body.stage(*folder, id + "-0", kGalleryPictureCap,
                             "The picture is over 67 MB; the gallery takes at most 67 MB.");
    if (!staged) {
        // An InvalidInput from staging is passed to the user as a refusal, in its own words; other
        // failures are treated as faults of the server's file work.
        if (staged.error().kind == Error::Kind::InvalidInput) return refuse(staged.error().message);
        return failed(staged.error());
    }
    // The first bytes decide the kind and the extension; neither a file name nor a declared type
    // is looked at.
    const auto kind = picture_kind_by_magic(staged->head());
    if (!kind) return refuse("Not a picture: a save takes PNG, JPEG or WebP bytes.");
    const std::string ext = *kind == "image/png" ? "png" : *kind == "image/jpeg" ? "jpg" : "webp";
    const std::string name = id + "-0." + ext;
    if (auto put = staged->put_at(*folder / name); !put) return failed(put.error());
    ImageRecord record;
    record.id = id;
    record.model = "editor";
    record.prompt = prompt;
    record.images = {name};
    record.safety_checker = true;
    record.created_at = record.finished_at = now();
    record.source = trimmed_source;
    if (auto written = write_image_record(*folder, record); !written) {
        // A picture without a record would not be listed, so it is taken away again. The result of
        // that removal is ignored in order to report the error that caused it.
        std::error_code ec;
        fs::remove(*folder / name, ec);
        return failed(written.error());
    }
    return record;
}

Result<ImageRecord> add_to_gallery(std::string_view bytes, std::string_view caption,
                                   std::optional<std::string_view> source) {
    // Checked ahead of the shared path because the size is known here and can be told: 70,000,000
    // bytes read as "70 MB". The cap of 67,108,864 bytes is 67 in the same decimal megabytes.
    if (bytes.size() > kGalleryPictureCap)
        return fail(Error::Kind::Refused, "The picture is " + std::to_string(bytes.size() / 1'000'000) +
                                              " MB; the gallery takes at most 67 MB.");
    UploadBody body(bytes);
    return add_to_gallery(body, caption, source);
}

}  // namespace quorvane::server
