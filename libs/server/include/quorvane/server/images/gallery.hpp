#pragma once
// The gallery: USER/generated-images holds every finished render and every
// picture saved from the editor, "{id}-{n}.{ext}" files beside an "{id}.json"
// record. Names are checked before any path is built from them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/upload_body.hpp"
#include "quorvane/server/images/request.hpp"

namespace quorvane::server {

struct ImageRecord {
    std::string id;
    std::string model;
    std::string prompt;
    std::optional<std::string> negative_prompt;
    std::string ratio;
    std::string resolution;
    std::optional<std::int64_t> seed;
    bool safety_checker = true;
    std::optional<std::uint32_t> duration;
    std::vector<std::string> images;
    std::uint64_t created_at = 0;
    std::uint64_t finished_at = 0;
    std::optional<std::string> source;
    std::vector<LoraPick> loras;
    std::map<std::string, nlohmann::json> extras;
    bool operator==(const ImageRecord&) const = default;
};

// The record in its declared member order; a LoRA strength as the shortest
// decimal of its 32-bit value (0.8).
nlohmann::ordered_json to_json(const ImageRecord& record);
// The record as a JSON value: keys sorted, strengths widened to 64 bits.
nlohmann::json record_value(const ImageRecord& record);
// A record file's text; a repeated or missing member fails.
Result<ImageRecord> read_image_record(std::string_view text);

// The texts stamped into a render's files.
std::string record_stamp_text(const ImageRecord& record, std::string_view provider);
std::string parameters_stamp_text(const ImageRecord& record, std::string_view provider);

// ~/.quorvane/USER/generated-images (not created here).
Result<std::filesystem::path> generated_images_dir();
bool is_image_id(std::string_view text);
// The entry id of a gallery file name ("{32 hex}-{digits}.{png|jpg|webp|mp4}").
std::optional<std::string> gallery_file_id(std::string_view name);
// The existing regular file of a gallery name; none for anything else.
std::optional<std::filesystem::path> gallery_file_path(std::string_view name);

// Stores one output of job `id`; its name, the extension from the content
// type (or the bytes).
Result<std::string> store_render_file(std::string_view id, std::size_t index, std::string_view bytes,
                                      std::string_view content_type);
// Stamps the render's files and writes its record; failures are logged.
void save_image_to_gallery(const std::string& id, const GenerateRequest& request, const std::vector<std::string>& names,
                           std::string_view provider);
Status write_image_record(const std::filesystem::path& folder, const ImageRecord& record);
// Newest first; unreadable records and records whose files are all gone are left out.
Result<std::vector<ImageRecord>> list_gallery();
// False when nothing of that id was there.
Result<bool> delete_gallery_entry(std::string_view id);

// A picture saved from the page: Refused with a sentence for the user, or the
// error of a file (answered by kGallerySaveReplies). The body goes to disk as
// it arrives; a body the connection refused is left in `body` (take_refusal).
Result<ImageRecord> add_to_gallery(UploadBody& body, std::string_view caption, std::optional<std::string_view> source);
Result<ImageRecord> add_to_gallery(std::string_view bytes, std::string_view caption,
                                   std::optional<std::string_view> source);

// A refusal answers 400; a failed file 500 "Save the image: <sentence>".
inline constexpr ReplyRule kGallerySaveReplies[] = {
    ReplyRule::on(Error::Kind::Refused, ApiErrorKind::BadRequest),
    ReplyRule::any(ApiErrorKind::Internal, "Save the image: "),
};

}  // namespace quorvane::server
