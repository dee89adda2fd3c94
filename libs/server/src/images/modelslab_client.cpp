/*
 * Talks to the ModelsLab API and checks whether a picture is entirely black. modelslab_submit only
 * builds the endpoint path and JSON body; its references must already be links, which
 * modelslab_upload_reference obtains. vendor_post_json and modelslab_call do the sending, and both
 * remove the key from the answer before read_answer turns it into JSON or an error. The picture
 * check is separate: it decodes PNG, JPEG or WebP bytes to RGB and looks at each channel.
 */
#include "quorvane/server/images/modelslab_client.hpp"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "vendor_text.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/safe_slug.hpp"
#include "quorvane/server/images/http_client.hpp"
#include "quorvane/server/images/vendor_body.hpp"
#include "quorvane/server/providers/provider_error.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;

using images::refuse;

// The attachments as the body refers to them: one link, or the whole list.
Json references(const ImageModel& model, const std::vector<std::string>& links) {
    // With no links, a single-reference model gets null, while a list model gets an empty array.
    if (model.single_reference) return links.empty() ? Json() : Json(links.front());
    return Json(links);
}

Json first_or_null(const std::vector<std::string>& links, std::size_t at = 0) {
    return links.size() > at ? Json(links[at]) : Json();
}

Result<std::pair<std::uint32_t, std::uint32_t>> modelslab_pixel_size(const ImageModel& model,
                                                                     const GenerateRequest& request) {
    std::uint32_t long_side = 0;
    if (request.resolution == "768")
        long_side = 768;
    else if (request.resolution == "1K")
        long_side = 1024;
    else if (request.resolution == "1.3K")
        long_side = 1344;
    else if (request.resolution == "1.5K")
        long_side = 1536;
    else if (request.resolution == "2K")
        long_side = 2048;
    else
        return refuse("no pixel size for resolution " + request.resolution);
    // Multiplying before dividing keeps the rounding loss small: 2048 becomes 4096 / 3 = 1365,
    // where dividing first would give 1364.
    if (model.sizing == ImageSizing::PixelsFromRatioTwoThirds) long_side = long_side * 2 / 3;
    auto size = pixel_size_for_ratio(request.ratio, long_side);
    if (!size) return refuse(size.error().message);
    return *size;
}

// Pairs the API family with the mode. A combination that is not listed gives nullopt, which
// modelslab_submit turns into a refusal, so a new mode stays refused until it gets a path here.
std::optional<std::string_view> endpoint_of(const ImageModel& model) {
    using M = ImageMode;
    const M mode = model.mode;
    switch (model.backend.modelslab_api) {
        case ModelsLabApi::ImagesV6:
            switch (mode) {
                case M::TextToImage: return "/api/v6/images/text2img";
                case M::ImageToImage: return "/api/v6/images/img2img";
                case M::Inpaint: return "/api/v6/images/inpaint";
                case M::RemoveBackground: return "/api/v6/image_editing/removebg_mask";
                case M::Outpaint: return "/api/v6/image_editing/outpaint";
                case M::Upscale: return "/api/v6/image_editing/super_resolution";
                default: return std::nullopt;
            }
        case ModelsLabApi::ImagesV7:
            if (mode == M::TextToImage) return "/api/v7/images/text-to-image";
            if (mode == M::ImageToImage) return "/api/v7/images/image-to-image";
            return std::nullopt;
        case ModelsLabApi::RealtimeV6:
            if (mode == M::TextToImage) return "/api/v6/realtime/text2img";
            return std::nullopt;
        case ModelsLabApi::VideoV6:
            if (mode == M::TextToVideo) return "/api/v6/video/text2video";
            if (mode == M::ImageToVideo || mode == M::FramesToVideo || mode == M::ReferenceToVideo)
                return "/api/v6/video/img2video";
            return std::nullopt;
        case ModelsLabApi::VideoFusionV7:
            if (mode == M::TextToVideo) return "/api/v7/video-fusion/text-to-video";
            if (mode == M::ImageToVideo || mode == M::FramesToVideo || mode == M::ReferenceToVideo)
                return "/api/v7/video-fusion/image-to-video";
            if (mode == M::VideoToVideo) return "/api/v7/video-fusion/video-to-video";
            return std::nullopt;
    }
    return std::nullopt;
}

// Gives a fixed two-digit form, so 0.8 becomes "0.80". snprintf cuts off anything beyond the
// buffer instead of writing past it.
std::string two_decimals(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

// Reads a ModelsLab answer the same way for both transports.
Result<Json> read_answer(const Result<net::ClientResponse>& answer) {
    // Failures are sorted by how far the call got: no answer is Unreachable, while an answer that
    // is not JSON or has a failing status is Upstream and carries the status code.
    if (!answer) return fail(Error::Kind::Unreachable, "ModelsLab unreachable: " + answer.error().message);
    auto parsed = base::parse_json(answer->body);
    if (!parsed)
        return fail(
            Error(Error::Kind::Upstream, "ModelsLab answered " + status_text(answer->status) + " without JSON: " +
                                             std::string(base::truncate_chars(base::utf8_lossy(answer->body), 200)))
                .coded(answer->status));
    // Only the HTTP status is judged here. An error described inside a successful answer is
    // returned as ordinary JSON, so callers must check the fields they need, as
    // modelslab_upload_reference does.
    if (answer->ok()) return std::move(*parsed);
    auto message = modelslab_error_message(*parsed);
    return fail(Error(Error::Kind::Upstream, "ModelsLab: " + (message ? *message : status_text(answer->status)))
                    .coded(answer->status));
}

// Upper bound of 512 MiB for one decoded picture, about 178 million pixels at three bytes each.
// Each decoder compares the size from the header with it before allocating pixels, so a small file
// cannot demand a huge buffer.
constexpr std::size_t kDecodeLimit = std::size_t{512} << 20;

std::optional<std::vector<std::uint8_t>> decode_png(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // Whatever the file stores, such as a palette or grey values, libpng converts it to three
    // 8-bit channels, the layout is_black_picture expects.
    image.format = PNG_FORMAT_RGB;
    const std::size_t size = PNG_IMAGE_SIZE(image);
    if (size > kDecodeLimit) {
        // The begin call allocated the read state. Returning before png_image_finish_read would
        // leak it without this call.
        png_image_free(&image);
        return std::nullopt;
    }
    std::vector<std::uint8_t> pixels(size);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return pixels;
}

// manager must stay the first member: libjpeg hands back a pointer to it, and jpeg_error_exit
// casts that pointer to the whole struct to reach jump.
struct JpegBailout {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg does not expect this handler to return, and its default one ends the process. The jump
// brings control back to decode_jpeg_into instead.
void jpeg_error_exit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegBailout*>(info->err)->jump, 1); }

// Only plain C objects live across the setjmp, so a longjmp skips no destructor.
bool decode_jpeg_into(std::string_view bytes, std::vector<std::uint8_t>& pixels) {
    jpeg_decompress_struct info{};
    JpegBailout error{};
    // jpeg_std_error fills in all the default handlers, so error_exit has to be replaced after it.
    // Both steps come before jpeg_create_decompress, which can already report an error.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_error_exit;
    // setjmp returns 0 when it is first called and 1 when jpeg_error_exit jumps here, so this
    // block runs only after a libjpeg error.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header chooses a default output colour space, so the override must follow it, and
    // it must precede jpeg_start_decompress to take effect.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t row = std::size_t(info.output_width) * info.output_components;
    if (row * info.output_height > kDecodeLimit || info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The vector belongs to the caller, so it outlives a jump out of the loop below. After a
    // failure it may be partly filled, and its contents must be ignored.
    pixels.resize(row * info.output_height);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and selects
    // the next row to write.
    while (info.output_scanline < info.output_height) {
        JSAMPROW line = pixels.data() + row * info.output_scanline;
        jpeg_read_scanlines(&info, &line, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::optional<std::vector<std::uint8_t>> decode_webp(std::string_view bytes) {
    int width = 0, height = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Reads only the header, so the size limit can be applied before libwebp allocates the decoded
    // picture.
    if (!WebPGetInfo(data, bytes.size(), &width, &height)) return std::nullopt;
    if (std::size_t(width) * std::size_t(height) * 3 > kDecodeLimit) return std::nullopt;
    std::uint8_t* rgb = WebPDecodeRGB(data, bytes.size(), &width, &height);
    if (rgb == nullptr) return std::nullopt;
    // libwebp owns the returned buffer, so the pixels are copied into a vector and the buffer is
    // released with WebPFree.
    std::vector<std::uint8_t> pixels(rgb, rgb + std::size_t(width) * std::size_t(height) * 3);
    WebPFree(rgb);
    return pixels;
}

}  // namespace

// The prefix has to come from the same API family that took the submission, since each family has
// its own fetch path. They all end in a slash, so more path can be appended directly.
std::string_view modelslab_poll_base(ModelsLabApi api) {
    switch (api) {
        case ModelsLabApi::ImagesV6: return "/api/v6/images/fetch/";
        case ModelsLabApi::ImagesV7: return "/api/v7/images/fetch/";
        case ModelsLabApi::RealtimeV6: return "/api/v6/realtime/fetch/";
        case ModelsLabApi::VideoV6: return "/api/v6/video/fetch/";
        case ModelsLabApi::VideoFusionV7: return "/api/v7/video-fusion/fetch/";
    }
    return "/api/v6/images/fetch/";
}

// Builds the body in stages and sends nothing, so a refusal at any stage happens before the vendor
// sees the request. The order matters because later stages can overwrite or erase what earlier
// ones wrote.
Result<ModelsLabCall> modelslab_submit(const ImageModel& model, const GenerateRequest& request, const std::string& key,
                                       const UploadedReferences& links) {
    using M = ImageMode;
    if (model.backend.vendor != ImageVendor::ModelsLab) return refuse(model.label + " is not a ModelsLab model");
    Json body = Json::object();
    body["key"] = key;
    body["model_id"] = model.vendor_model_id;
    if (model.mode != M::RemoveBackground && model.mode != M::Upscale) body["prompt"] = prompt_with_roles(request);
    bool skip_video = false;
    switch (model.mode) {
        case M::RemoveBackground:
        case M::Outpaint:
            body["image"] = first_or_null(links.pictures);
            skip_video = true;
            break;
        case M::Inpaint:
            body["init_image"] = first_or_null(links.pictures);
            // Inpainting relies on the order of the pictures: the first is the one to edit and the
            // second is the mask. A missing one is sent as null.
            body["mask_image"] = first_or_null(links.pictures, 1);
            body["strength"] = 1.0;
            skip_video = true;
            break;
        case M::Upscale:
            body["init_image"] = first_or_null(links.pictures);
            skip_video = true;
            break;
        default:
            // Models that accept no pictures get no init_image field at all, rather than a null or
            // an empty list.
            if (model.max_images > 0) body["init_image"] = references(model, links.pictures);
    }
    if (!skip_video && is_video_mode(model.mode)) {
        if (!model.video) return refuse(model.label + " has no video settings in the registry");
        if (!request.duration) return refuse(model.label + " needs a length in seconds");
        if (model.video->max_videos > 0) body["init_video"] = references(model, links.videos);
        if (model.video->max_audio > 0) body["init_audio"] = references(model, links.audio);
        // The length is sent as text, so 5 seconds becomes "5".
        body["duration"] = std::to_string(*request.duration);
    }
    // Writes the resolution under the vendor's own name for it. It returns a Result so that QV_TRY
    // can pass an unknown size on as a refusal of the whole submission.
    auto vendor_size = [&]() -> Result<void> {
        auto name = vendor_size_name(model, request.resolution);
        if (!name) return refuse(name.error().message);
        body["resolution"] = *name;
        return {};
    };
    // The model's sizing decides which fields carry the size: width and height, one combined
    // string, a ratio, a named resolution, or none.
    switch (model.sizing) {
        case ImageSizing::PixelsFromRatio:
        case ImageSizing::PixelsFromRatioTwoThirds: {
            auto [width, height] = QV_TRY(modelslab_pixel_size(model, request));
            body["width"] = width;
            body["height"] = height;
            break;
        }
        case ImageSizing::RatioAndVendorSize:
            body["aspect_ratio"] = request.ratio;
            QV_TRY(vendor_size());
            break;
        case ImageSizing::SizeWithStar:
        case ImageSizing::SizeWithX: {
            auto [width, height] = QV_TRY(modelslab_pixel_size(model, request));
            // A 1024 by 1024 picture is written as "1024*1024" or "1024x1024", depending on the
            // sizing.
            body["size"] = std::to_string(width) + (model.sizing == ImageSizing::SizeWithStar ? "*" : "x") +
                           std::to_string(height);
            break;
        }
        case ImageSizing::RatioOnly: body["aspect_ratio"] = request.ratio; break;
        case ImageSizing::VendorSizeOnly: QV_TRY(vendor_size()); break;
        case ImageSizing::KeepsEditedSize:
        case ImageSizing::VendorSized: break;
    }
    if (auto negative = negative_prompt_with_guard(model, request)) body["negative_prompt"] = *negative;
    if (request.seed) body["seed"] = *request.seed;
    if (model.nsfw_toggle) body["safety_checker"] = request.safety_checker;
    if (!request.loras.empty()) {
        // Two parallel comma-separated lists, in which position ties a strength to its id: picks a
        // at 0.8 and b at 1 give "a,b" and "0.80,1.00". Both must be built in the same pass.
        std::string ids, strengths;
        for (const auto& pick : request.loras) {
            ids += (ids.empty() ? "" : ",") + pick.id;
            strengths += (strengths.empty() ? "" : ",") + two_decimals(pick.strength);
        }
        body["lora_model"] = ids;
        body["lora_strength"] = strengths;
    }
    auto endpoint = endpoint_of(model);
    if (!endpoint) return refuse(full_model_name(model) + " is on an endpoint that does not take it");
    switch (model.backend.modelslab_api) {
        case ModelsLabApi::ImagesV6:
            if (model.mode != M::RemoveBackground && model.mode != M::Outpaint && model.mode != M::Upscale)
                body["samples"] = 1;
            // Inpainting uses another field name for the step count. A count of 0 leaves the field
            // out.
            if (model.steps > 0) body[model.mode == M::Inpaint ? "steps" : "num_inference_steps"] = model.steps;
            break;
        case ModelsLabApi::RealtimeV6:
            // model_id was set for all families at the top, and requests to the realtime family go
            // out without it.
            body.erase("model_id");
            body["samples"] = 1;
            break;
        default: break;
    }
    // Extras are written after the standard fields, so an extra with the same name replaces the
    // value set above.
    for (auto& [name, value] : QV_TRY(resolve_extras(model, request))) body[name] = value;
    // Runs last, when the body is otherwise complete.
    apply_fixed_fields(model, body);
    return ModelsLabCall{std::string(*endpoint), std::move(body)};
}

// Uploads one text after another and returns the links in the same order, which modelslab_submit
// depends on to tell picture from mask. The first failure ends the loop and returns an error
// without the links gathered so far.
Result<std::vector<std::string>> modelslab_upload_reference(const std::string& key,
                                                            const std::vector<std::string>& texts) {
    std::vector<std::string> links;
    for (const auto& text : texts) {
        auto answer = vendor_post_json("/api/v6/base64_to_url", Json{{"key", key}, {"base64_string", text}});
        if (!answer) return std::unexpected(answer.error());
        const Json* output = answer->is_object() && answer->contains("output") ? &(*answer)["output"] : nullptr;
        // The checks run from the outside in: the first element may only be looked at once output
        // is known to be a non-empty array.
        if (output == nullptr || !output->is_array() || output->empty() || !(*output)[0].is_string()) {
            auto message = modelslab_error_message(*answer);
            return fail(Error::Kind::Upstream,
                        "ModelsLab did not take the reference: " + (message ? *message : "no link came back"));
        }
        links.push_back((*output)[0].get<std::string>());
    }
    return links;
}

namespace {

// A ModelsLab answer with the key it was sent taken out: a refusal that
// quotes the key back must not carry it into a sentence of ours (a reply,
// a job, a log line), whichever caller words it.
Result<net::ClientResponse> without_sent_key(Result<net::ClientResponse> answer, std::string_view key) {
    // The transport error is cleaned as well as the body, since its text also ends up in messages.
    if (!answer) return std::unexpected(without_key(std::move(answer).error(), key));
    answer->body = base::without_secret(std::move(answer->body), key);
    return answer;
}

// Takes the key from the body being sent, so vendor_post_json needs no separate key argument. A
// body without a string key gives an empty string.
std::string key_in_body(const nlohmann::json& body) {
    if (!body.is_object()) return {};
    auto key = body.find("key");
    return key != body.end() && key->is_string() ? key->get<std::string>() : std::string();
}

}  // namespace

Result<nlohmann::json> vendor_post_json(std::string_view address, const nlohmann::json& body) {
    std::string url(address);
    // A full URL is used as it stands, and anything else is treated as a path and put after the
    // ModelsLab base address.
    if (!address.starts_with("http://") && !address.starts_with("https://")) {
        auto base_url = image_vendor_base(ImageVendor::ModelsLab);
        if (!base_url)
            return std::unexpected(base_url.error().wrapped("ModelsLab unreachable: " + base_url.error().message));
        url = *base_url + url;
    }
    auto request = net::ClientRequest::json("POST", url, body);
    request.carries_key = true;  // every ModelsLab call sends the key in its body
    return read_answer(without_sent_key(image_http_client().send(request), key_in_body(body)));
}

Result<nlohmann::json> modelslab_call(std::string_view path,
                                      const std::vector<std::pair<std::string, std::string>>& query,
                                      const std::string& key) {
    auto base_url = image_vendor_base(ImageVendor::ModelsLab);
    if (!base_url)
        return std::unexpected(base_url.error().wrapped("ModelsLab unreachable: " + base_url.error().message));
    std::string url = *base_url + std::string(path);
    // The first pair is introduced by "?" and the later ones by "&", so an empty query leaves the
    // URL unchanged.
    for (std::size_t i = 0; i < query.size(); ++i)
        url += (i == 0 ? "?" : "&") + safe_slug(query[i].first) + "=" + safe_slug(query[i].second);
    auto request = net::ClientRequest::get(url);
    // Unlike the POST calls, which carry the key in the body, this one sends it as a header and so
    // keeps it out of the URL.
    request.headers.set("key", key);
    return read_answer(without_sent_key(image_http_client().send(request), key));
}

std::optional<std::string> modelslab_error_message(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    // The names are tried in this order, and one that is absent or null passes the turn to the
    // next. "messege" is a key to match exactly as spelled here.
    for (const char* name : {"message", "messege", "error"}) {
        auto found = answer.find(name);
        if (found == answer.end() || found->is_null()) continue;
        if (found->is_string() && !found->get<std::string>().empty()) return found->get<std::string>();
        // A message that is an object or a list is returned as compact JSON text. The replace
        // handler matters because dump would otherwise throw on invalid UTF-8.
        return found->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return std::nullopt;
}

std::string modelslab_not_found_hint(const ImageModel& model, const std::string& failure) {
    // The comparison ignores ASCII case, and a failure with other wording is returned unchanged.
    if (base::ascii_lower(failure).find("model not found") == std::string::npos) return failure;
    return failure + " \u2014 ModelsLab's own answer for " + model.vendor_model_id +
           ", an id its model page lists. It has passed within minutes before: try again shortly, or use another model";
}

// The format is recognised from the leading bytes alone. Data of another format, or data that
// fails to decode, counts as not black, so false does not prove that the picture has visible
// content.
bool is_black_picture(std::string_view bytes) {
    std::optional<std::vector<std::uint8_t>> pixels;
    if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1a\n")) {
        pixels = decode_png(bytes);
    } else if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) {
        std::vector<std::uint8_t> decoded;
        if (decode_jpeg_into(bytes, decoded)) pixels = std::move(decoded);
    } else if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
        pixels = decode_webp(bytes);
    }
    if (!pixels) return false;
    // A small tolerance above zero lets slightly noisy black pass: a picture whose channels are
    // all 8 or less is black, and a single channel of 9 makes it not black.
    return std::all_of(pixels->begin(), pixels->end(), [](std::uint8_t channel) { return channel <= 8; });
}

}  // namespace quorvane::server
