/*
 * Holds the built-in table of image and video models, and turns modes, models and their settings
 * into labels and JSON. build_table first appends one row per model variant with the common
 * columns, then goes back to finished rows by id to add or replace details such as families,
 * vendor size spellings, fixed fields and video limits. builtin_image_models builds that table
 * once, on first use, and keeps it until the process ends. image_model_of does the same for each
 * added entry, so both kinds of model are handed out as const ImageModel objects that stay where
 * they are.
 */
#include "quorvane/server/images/registry.hpp"

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "quorvane/server/providers/added_image_models.hpp"

namespace quorvane::server {

namespace {

// What holds for a mode whatever the model. min_images is the fewest pictures the mode can work
// with; picture_need in the request check repeats these numbers with a message for each, so the
// two have to change together.
struct ModeFacts {
    std::string_view name;
    std::string_view label;
    bool video;
    std::uint32_t min_images;
};

// The position in the list is the key: facts indexes it with the numeric value of ImageMode. The
// rows must therefore follow the order of the enumerators, and a new mode needs its row in the
// matching place.
constexpr std::array<ModeFacts, 11> kModes{{
    {"text_to_image", "Text to image", false, 0},
    {"image_to_image", "Image to image", false, 1},
    {"text_to_video", "Text to video", true, 0},
    {"image_to_video", "Image to video", true, 1},
    {"frames_to_video", "Start & end frame", true, 2},
    {"reference_to_video", "Reference to video", true, 0},
    {"video_to_video", "Video to video", true, 0},
    {"inpaint", "Inpaint", false, 2},
    {"remove_background", "Remove background", false, 1},
    {"outpaint", "Extend", false, 1},
    {"upscale", "Upscale", false, 1},
}};

const ModeFacts& facts(ImageMode mode) { return kModes[static_cast<std::size_t>(mode)]; }

using Texts = std::vector<std::string>;

// A vector at namespace scope is built during program start-up, and build_table copies it into
// many rows. The table must therefore not be asked for from another file's static initialisers,
// which may run before this list exists.
const Texts kR7{"1:1", "4:3", "3:4", "3:2", "2:3", "16:9", "9:16"};

// Members are filled by position: the vendor, the ModelsLab API, then two flags that are true for
// the Siray backend alone.
constexpr ImageBackend kML6{ImageVendor::ModelsLab, ModelsLabApi::ImagesV6, false, false};
constexpr ImageBackend kML7{ImageVendor::ModelsLab, ModelsLabApi::ImagesV7, false, false};
constexpr ImageBackend kRT6{ImageVendor::ModelsLab, ModelsLabApi::RealtimeV6, false, false};
constexpr ImageBackend kVID6{ImageVendor::ModelsLab, ModelsLabApi::VideoV6, false, false};
constexpr ImageBackend kFUS7{ImageVendor::ModelsLab, ModelsLabApi::VideoFusionV7, false, false};
constexpr ImageBackend kVEN{ImageVendor::Venice, ModelsLabApi::ImagesV6, false, false};
constexpr ImageBackend kSIR{ImageVendor::Siray, ModelsLabApi::ImagesV6, true, true};

using M = ImageMode;
using S = ImageSizing;

// One table row; `nsf` spells negative, seed and nsfw_toggle as 'y'/'n'.
ImageModel row(std::string id, std::string label, std::string vendor_id, ImageBackend backend, ImageMode mode,
               ImageSizing sizing, Texts ratios, Texts resolutions, std::uint64_t max_images, std::uint32_t max_prompt,
               std::string_view nsf, std::uint32_t steps = 0) {
    ImageModel m;
    // The family is the id after its slash, so modelslab/flux-3 gives flux-3. An id without a
    // slash is kept whole, because npos + 1 wraps to 0. This has to run before the next line moves
    // id away.
    m.family = id.substr(id.find('/') + 1);
    m.id = std::move(id);
    m.label = std::move(label);
    m.vendor_model_id = std::move(vendor_id);
    m.backend = backend;
    m.mode = mode;
    m.sizing = sizing;
    m.ratios = std::move(ratios);
    m.resolutions = std::move(resolutions);
    m.max_images = max_images;
    m.max_prompt = max_prompt;
    // The three characters are read by index without a length check, so nsf must have at least
    // three. Anything but 'y' means no: "nyy" refuses a negative prompt but takes a seed and has
    // the filter switch.
    m.negative = nsf[0] == 'y';
    m.seed = nsf[1] == 'y';
    m.nsfw_toggle = nsf[2] == 'y';
    m.steps = steps;
    return m;
}

// Fills the limits by position. The seconds list is not touched here, and while it is empty the
// request check goes by the range from min_s to max_s. refs caps pictures, clips and sound added
// together, not one kind.
VideoLimits limits(std::uint32_t min_s, std::uint32_t max_s, std::uint32_t videos, std::uint32_t audio,
                   std::uint64_t refs, std::uint32_t min_audio, std::uint32_t max_audio, std::optional<bool> sound,
                   double usd) {
    VideoLimits v;
    v.min_seconds = min_s;
    v.max_seconds = max_s;
    v.max_videos = videos;
    v.max_audio = audio;
    v.max_references = refs;
    v.min_audio_seconds = min_audio;
    v.max_audio_seconds = max_audio;
    v.audio_alone = false;
    v.sound = sound;
    v.usd_per_second_from = usd;
    return v;
}

// Rows come out in the order they are appended. The second half finds rows by id, so a row has to
// be in t before any line below refers to it.
std::vector<ImageModel> build_table() {
    const Texts flux3_ratios{"1:1", "21:9", "16:9", "5:4", "4:5", "9:16", "9:21"};
    const Texts flux3_sizes{"768", "1K", "1.5K", "2K", "4K"};
    const Texts wan3_ratios{"16:9", "9:16", "1:1", "4:3", "3:4"};
    const Texts wan3_sizes{"480p", "720p", "1080p"};
    const Texts hd{"HD", "FHD"};
    std::vector<ImageModel> t;
    // Room for all fifty rows at once, so the appends do not reallocate and move the earlier
    // models.
    t.reserve(50);
    // Read the tail of a row as: no pictures taken, prompts of up to 5000 characters, negative
    // prompt, seed and filter switch all present, 30 steps. Rows without the last number leave
    // steps at 0.
    t.push_back(row("modelslab/qwen-image-2.1", "Qwen Image 2.1", "qwen-edit-2.1", kML6, M::TextToImage,
                    S::PixelsFromRatio, kR7, {"1K", "1.5K", "2K"}, 0, 5000, "yyy", 30));
    t.push_back(row("modelslab/realtime", "Realtime", "realtime-text-to-image", kRT6, M::TextToImage,
                    S::PixelsFromRatio, kR7, {"1K"}, 0, 5000, "yyy"));
    t.push_back(row("modelslab/flux-klein", "Flux Klein 9B", "flux-klein", kML6, M::TextToImage, S::PixelsFromRatio,
                    kR7, {"1K"}, 0, 5000, "nyy", 4));
    t.push_back(row("modelslab/flux-3", "FLUX.3", "flux-3-image-t2i", kML7, M::TextToImage, S::RatioAndVendorSize,
                    flux3_ratios, flux3_sizes, 0, 5000, "nnn"));
    t.push_back(row("modelslab/wan-2.7", "Wan 2.7", "wan-2.7-t2i", kML7, M::TextToImage, S::SizeWithStar, kR7,
                    {"1K", "1.5K", "2K"}, 0, 5000, "nnn"));
    // The ratios are spelled out because 21:9 joins the usual seven. A single size such as 2K is
    // still not implied: the request has to name it, or the resolution check refuses it.
    t.push_back(row("modelslab/seedream-5-lite", "Seedream 5.0 Lite", "seedream-5-lite-t2i", kML7, M::TextToImage,
                    S::RatioOnly, {"1:1", "4:3", "3:4", "3:2", "2:3", "16:9", "9:16", "21:9"}, {"2K"}, 0, 5000, "nnn"));
    t.push_back(row("modelslab/ideogram-4.5", "Ideogram 4.5", "ideogram-4-5-t2i", kML7, M::TextToImage, S::SizeWithX,
                    {"1:1"}, {"1K", "2K"}, 0, 5000, "nnn"));
    t.push_back(row("modelslab/hidream-o1", "HiDream O1", "hidream-o1", kML6, M::TextToImage, S::PixelsFromRatio, kR7,
                    {"2K"}, 0, 5000, "nny"));
    t.push_back(row("modelslab/epicrealism-xl", "epiCRealism XL V7", "epicrealism-xl-v7-final-destination", kML6,
                    M::TextToImage, S::PixelsFromRatio, kR7, {"1K"}, 0, 5000, "yyy", 30));
    t.push_back(row("modelslab/bigasp-v2", "bigASP v2", "bigasp-v2-0", kML6, M::TextToImage, S::PixelsFromRatio, kR7,
                    {"1K"}, 0, 5000, "yyy", 30));
    t.push_back(row("modelslab/cyberrealistic-v3-2", "CyberRealistic V3.2", "cyberrealistic-v3-2", kML6, M::TextToImage,
                    S::PixelsFromRatio, kR7, {"768", "1K"}, 0, 5000, "yyy", 30));
    t.push_back(row("modelslab/jib-mix-realistic-xl-v4", "Jib Mix Realistic XL V4",
                    "jib-mix-realistic-xl-v4-0-better-everything", kML6, M::TextToImage, S::PixelsFromRatio, kR7,
                    {"1K"}, 0, 5000, "yyy", 30));
    t.push_back(row("modelslab/t3-t3xx3-b09", "T3 T3xx3 B09", "t3-t3xx3-b09-ver1", kML6, M::TextToImage,
                    S::PixelsFromRatio, kR7, {"768", "1K"}, 0, 5000, "yyy", 30));
    t.push_back(row("modelslab/9527-detail-realistic-xl-v4", "9527 Detail Realistic XL V4",
                    "9527-detail-realistic-xl-v4-0", kML6, M::TextToImage, S::PixelsFromRatio, kR7, {"1K"}, 0, 5000,
                    "yyy", 30));
    // Prompt limits differ by model, here 1500 characters where most rows allow 5000.
    t.push_back(row("venice/lustify-v8", "Lustify v8", "lustify-v8", kVEN, M::TextToImage, S::PixelsFromRatioTwoThirds,
                    kR7, {"1.5K", "2K"}, 0, 1500, "yyy"));
    t.push_back(row("venice/lustify-v7", "Lustify v7", "lustify-v7", kVEN, M::TextToImage, S::PixelsFromRatioTwoThirds,
                    kR7, {"1.5K", "2K"}, 0, 1500, "yyy"));
    t.push_back(row("venice/z-image-turbo", "Z-Image Turbo", "z-image-turbo", kVEN, M::TextToImage, S::PixelsFromRatio,
                    kR7, {"1K", "1.25K"}, 0, 7500, "nyy"));
    t.push_back(row("venice/chroma", "Chroma", "chroma", kVEN, M::TextToImage, S::PixelsFromRatioTwoThirds, kR7,
                    {"1.5K", "2K"}, 0, 7500, "nyy"));
    t.push_back(row("venice/hunyuan-image-3", "Hunyuan Image 3.0", "hunyuan-image-v3", kVEN, M::TextToImage,
                    S::RatioOnly, {"1:1", "3:2", "16:9", "21:9", "9:16", "2:3", "3:4", "4:5"}, {"1K"}, 0, 3000, "nny"));
    t.push_back(row("modelslab/qwen-image-2.1-edit", "Qwen Image 2.1", "qwen-image-2.1", kML6, M::ImageToImage,
                    S::PixelsFromRatio, kR7, {"1K", "1.3K"}, 10, 5000, "nny"));
    // Empty ratios and resolutions go with KeepsEditedSize: the result takes its size from the
    // edited picture, and a request that names a ratio or a size is refused.
    t.push_back(row("modelslab/flux-klein-edit", "Flux Klein 9B", "flux-klein", kML6, M::ImageToImage,
                    S::KeepsEditedSize, {}, {}, 4, 5000, "nny"));
    t.push_back(row("modelslab/flux-3-edit", "FLUX.3", "flux-3-image-i2i", kML7, M::ImageToImage, S::RatioAndVendorSize,
                    flux3_ratios, flux3_sizes, 10, 5000, "nnn"));
    t.push_back(row("modelslab/wan-2.7-edit", "Wan 2.7", "wan-2.7-i2i", kML7, M::ImageToImage, S::SizeWithStar, kR7,
                    {"1K", "1.5K", "2K"}, 2, 5000, "nnn"));
    t.push_back(row("modelslab/seedream-5-lite-edit", "Seedream 5.0 Lite", "seedream-5-lite-i2i", kML7, M::ImageToImage,
                    S::RatioOnly, {"1:1", "4:3", "16:9", "9:16", "3:2", "2:3", "21:9"}, {"2K"}, 10, 5000, "nnn"));
    t.push_back(row("modelslab/ideogram-4.5-edit", "Ideogram 4.5", "ideogram-4-5-i2i", kML7, M::ImageToImage,
                    S::KeepsEditedSize, {}, {}, 14, 5000, "nnn"));
    t.push_back(row("venice/qwen-edit-uncensored", "Qwen Edit Uncensored", "qwen-edit-uncensored", kVEN,
                    M::ImageToImage, S::KeepsEditedSize, {}, {}, 1, 1500, "nny"));
    t.push_back(row("modelslab/flux-2-max", "FLUX.2 Max", "flux-2-max", kML7, M::TextToImage, S::PixelsFromRatio, kR7,
                    {"1K"}, 0, 5000, "nnn"));
    t.push_back(row("modelslab/flux-2-max-edit", "FLUX.2 Max", "flux-2-max", kML7, M::ImageToImage, S::PixelsFromRatio,
                    kR7, {"1K", "1.5K", "2K"}, 10, 5000, "nnn"));
    t.push_back(row("modelslab/flux-2-pro", "FLUX.2 Pro", "flux-2-pro", kML7, M::TextToImage, S::PixelsFromRatio, kR7,
                    {"1K"}, 0, 5000, "nnn"));
    t.push_back(row("modelslab/flux-2-pro-edit", "FLUX.2 Pro", "flux-2-pro", kML7, M::ImageToImage, S::KeepsEditedSize,
                    {}, {}, 10, 5000, "nnn"));
    t.push_back(row("modelslab/flux-kontext-pro", "FLUX Kontext Pro", "flux-kontext-pro", kML7, M::ImageToImage,
                    S::RatioOnly, {"21:9", "16:9", "4:3", "3:2", "1:1", "2:3", "3:4", "9:16", "9:21"}, {"1K"}, 1, 5000,
                    "nnn"));
    // At most 2 pictures here and at least 2 for the Inpaint mode leave exactly two: the picture,
    // then its mask.
    t.push_back(row("modelslab/lazymix-v4-inpaint", "Lazymix+ V4", "lazymixv4-inpaint", kML6, M::Inpaint,
                    S::PixelsFromRatio, kR7, {"1K"}, 2, 5000, "yyy", 20));
    t.push_back(row("modelslab/realistic-vision-6-inpaint", "Realistic Vision 6.0",
                    "realistic-vision-v6.0-b1-inpaint-n", kML6, M::Inpaint, S::PixelsFromRatio, kR7, {"1K"}, 2, 5000,
                    "yyy", 20));
    t.push_back(row("modelslab/outpainting", "Out Painting", "outpainting", kML6, M::Outpaint, S::PixelsFromRatio,
                    {"1:1", "4:3", "3:4", "16:9", "9:16"}, {"1K"}, 1, 5000, "yyn", 30));
    // The prompt limit of 0 fits the mode, since the request check refuses any prompt for
    // RemoveBackground and Upscale, and an empty one passes the length test as 0 is not above 0.
    t.push_back(row("modelslab/background-remover", "Background Remover", "background-remover-1", kML6,
                    M::RemoveBackground, S::KeepsEditedSize, {}, {}, 1, 0, "nnn"));
    t.push_back(row("modelslab/ultra-resolution", "Ultra Resolution", "ultra_resolution", kML6, M::Upscale,
                    S::KeepsEditedSize, {}, {}, 1, 0, "nnn"));
    t.push_back(row("modelslab/flux-pro-1.1", "FLUX 1.1 Pro", "flux-pro-1.1", kML6, M::TextToImage, S::PixelsFromRatio,
                    kR7, {"1K"}, 0, 5000, "ynn", 31));
    t.push_back(row("modelslab/flux-pro-1.1-ultra", "FLUX 1.1 Pro Ultra", "flux-pro-1.1-ultra", kML6, M::TextToImage,
                    S::PixelsFromRatio, kR7, {"1K"}, 0, 5000, "ynn", 31));
    // No ratios but one size: the request must leave the ratio empty and send 768p, which
    // vendor_sizes later maps to the vendor's own spelling.
    t.push_back(row("modelslab/minimax-h3-t2v", "MiniMax H3", "h3-minimax-t2v", kVID6, M::TextToVideo,
                    S::VendorSizeOnly, {}, {"768p"}, 0, 5000, "nnn"));
    t.push_back(row("modelslab/minimax-h3-frames", "MiniMax H3", "h3-minimax-start-end-frame", kVID6, M::FramesToVideo,
                    S::VendorSizeOnly, {}, {"768p"}, 2, 5000, "nnn"));
    t.push_back(row("modelslab/minimax-h3-r2v", "MiniMax H3", "h3-minimax-r2v", kVID6, M::ReferenceToVideo,
                    S::VendorSizeOnly, {}, {"768p"}, 12, 5000, "nnn"));
    t.push_back(row("modelslab/minimax-h3-fast", "MiniMax H3", "h3-minimax-ref-to-video-fast", kVID6,
                    M::ReferenceToVideo, S::VendorSizeOnly, {}, {"480p", "768p"}, 12, 5000, "nnn"));
    t.push_back(row("modelslab/wan-3.0-t2v", "Wan 3.0", "wan3.0-t2v", kFUS7, M::TextToVideo, S::RatioAndVendorSize,
                    wan3_ratios, wan3_sizes, 0, 5000, "nnn"));
    t.push_back(row("modelslab/wan-3.0-i2v", "Wan 3.0", "wan3.0-i2v", kFUS7, M::ImageToVideo, S::RatioAndVendorSize,
                    wan3_ratios, wan3_sizes, 1, 5000, "nnn"));
    // Shares its vendor model id with the wan-3.0-i2v row. What sets the two apart is the mode and
    // the picture count, exactly 1 there and exactly 2 here, so the vendor id alone cannot
    // identify a row.
    t.push_back(row("modelslab/wan-3.0-frames", "Wan 3.0", "wan3.0-i2v", kFUS7, M::FramesToVideo, S::RatioAndVendorSize,
                    wan3_ratios, wan3_sizes, 2, 5000, "nnn"));
    t.push_back(row("modelslab/wan-3.0-r2v", "Wan 3.0", "wan3.0-r2v", kFUS7, M::ReferenceToVideo, S::RatioAndVendorSize,
                    wan3_ratios, wan3_sizes, 10, 5000, "nnn"));
    t.push_back(row("modelslab/flux-3-t2v", "FLUX.3", "flux-3-t2v", kFUS7, M::TextToVideo, S::VendorSizeOnly, {}, hd, 0,
                    5000, "nnn"));
    t.push_back(row("modelslab/flux-3-i2v", "FLUX.3", "flux-3-i2v", kFUS7, M::ImageToVideo, S::RatioAndVendorSize,
                    {"21:9", "16:9", "4:3", "1:1", "3:4", "9:16"}, hd, 9, 5000, "nnn"));
    // Takes no pictures at all; the clip to start from arrives in the request's videos, and its
    // limits below allow one.
    t.push_back(row("modelslab/flux-3-v2v", "FLUX.3", "flux-3-v2v", kFUS7, M::VideoToVideo, S::VendorSizeOnly, {}, hd,
                    0, 1000, "nnn"));
    // The vendor id holds a slash of its own and is passed on whole; only the registry id is cut
    // at its slash to form a family.
    t.push_back(row("siray/vidu-q4-i2v", "Vidu Q4", "vidu/vidu-q4-i2v", kSIR, M::ImageToVideo, S::RatioAndVendorSize,
                    wan3_ratios, {"540p", "720p", "1080p", "2K", "4K"}, 1, 20000, "nnn"));

    // Returns a reference, so that assignments through it change the row in t and not a copy. A
    // misspelled id throws, and the exception leaves through the first call of
    // builtin_image_models, so a mismatch between the rows above and the edits below shows up at
    // once.
    auto at = [&](std::string_view id) -> ImageModel& {
        for (auto& m : t)
            if (m.id == id) return m;
        throw std::logic_error("no built-in model " + std::string(id));
    };
    // Each pair maps a size as the row's resolutions spell it to the vendor's spelling, for
    // example 1.5K to 1.5k. The left side has to match the row letter for letter. Every row sized
    // RatioAndVendorSize or VendorSizeOnly is given such pairs.
    const std::vector<TextPair> flux3_vendor{
        {"768", "768sq"}, {"1K", "1k"}, {"1.5K", "1.5k"}, {"2K", "2k"}, {"4K", "4k"}};
    const std::vector<TextPair> wan3_vendor{{"480p", "480P"}, {"720p", "720P"}, {"1080p", "1080P"}};
    const std::vector<TextPair> hd_vendor{{"HD", "hd"}, {"FHD", "fhd"}};
    at("modelslab/flux-3").vendor_sizes = flux3_vendor;
    at("modelslab/ideogram-4.5").fixed_fields = {{"quality", "medium"}};
    // These six are the only built-in rows that get a lora_base, and check_generate_request
    // refuses LoRAs for a model without one.
    for (auto [id, base] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"modelslab/epicrealism-xl", "stable_diffusion_xl"},
             {"modelslab/bigasp-v2", "stable_diffusion_xl"},
             {"modelslab/cyberrealistic-v3-2", "stable_diffusion"},
             {"modelslab/jib-mix-realistic-xl-v4", "stable_diffusion_xl"},
             {"modelslab/t3-t3xx3-b09", "stable_diffusion"},
             {"modelslab/9527-detail-realistic-xl-v4", "stable_diffusion_xl"}}) {
        at(id).lora_base = std::string(base);
        // Assigning replaces the whole list of fixed fields, so a row that needs several must name
        // them together, as the inpaint rows below do.
        at(id).fixed_fields = {{"guidance_scale", "7"}};
    }
    // row would have left the family as qwen-image-2.1-edit. Setting it to the text-to-image row's
    // family makes the two count as variants of one model; the following edit rows are paired in
    // the same way.
    at("modelslab/qwen-image-2.1-edit").family = "qwen-image-2.1";
    at("modelslab/flux-klein-edit").family = "flux-klein";
    at("modelslab/flux-3-edit").family = "flux-3";
    at("modelslab/flux-3-edit").vendor_sizes = flux3_vendor;
    at("modelslab/wan-2.7-edit").family = "wan-2.7";
    at("modelslab/seedream-5-lite-edit").family = "seedream-5-lite";
    at("modelslab/ideogram-4.5-edit").family = "ideogram-4.5";
    at("modelslab/ideogram-4.5-edit").fixed_fields = {{"quality", "medium"}};
    at("modelslab/flux-2-max-edit").family = "flux-2-max";
    at("modelslab/flux-2-pro-edit").family = "flux-2-pro";
    at("modelslab/flux-kontext-pro").single_reference = true;
    for (std::string_view id : {"modelslab/lazymix-v4-inpaint", "modelslab/realistic-vision-6-inpaint"}) {
        at(id).fixed_fields = {{"scheduler", "UniPCMultistepScheduler"}, {"use_karras_sigmas", "yes"}};
    }
    // The -inpaint ending is dropped from the family here, though the table has no text-to-image
    // row for this family to share.
    at("modelslab/lazymix-v4-inpaint").family = "lazymix-v4";
    at("modelslab/realistic-vision-6-inpaint").family = "realistic-vision-6";
    {
        ExtraSetting scale;
        scale.key = "scale";
        scale.label = "Scale";
        scale.hint = "How many times larger: 2 doubles each side.";
        scale.kind = ExtraSetting::Kind::Choice;
        // The options are strings, and check_extra_value compares them with a string, so a request
        // must send "2" and not the number 2.
        scale.options = {"2", "3", "4"};
        at("modelslab/ultra-resolution").extras = {scale};
    }
    // Each row with a video mode needs one call of this, because the request check refuses a video
    // model whose video member is unset. It also overwrites the family that row derived, which for
    // these ids still carries the variant, as in minimax-h3-t2v.
    auto video = [&](std::string_view id, std::string family, std::vector<TextPair> sizes, VideoLimits v) {
        ImageModel& m = at(id);
        m.family = std::move(family);
        m.vendor_sizes = std::move(sizes);
        m.video = std::move(v);
    };
    video("modelslab/minimax-h3-t2v", "minimax-h3", {{"768p", "768"}}, limits(5, 15, 0, 0, 0, 0, 0, true, 0.05));
    // The right side differs from the t2v row on purpose of the data: this vendor model is given
    // 768P, the others in the family 768.
    video("modelslab/minimax-h3-frames", "minimax-h3", {{"768p", "768P"}}, limits(5, 15, 0, 0, 2, 0, 0, true, 0.05));
    // Pictures, clips and sound may each reach 12, but the fifth number holds their sum to 12 as
    // well, so 8 pictures leave room for 4 clips or sounds.
    video("modelslab/minimax-h3-r2v", "minimax-h3", {{"768p", "768"}}, limits(5, 15, 12, 12, 12, 2, 15, true, 0.05));
    video("modelslab/minimax-h3-fast", "minimax-h3", {{"480p", "480"}, {"768p", "768"}},
          limits(5, 15, 12, 12, 12, 2, 15, true, 0.06));
    // Two rows of this family share the ReferenceToVideo mode, so without a flavor their variant
    // labels would be identical.
    at("modelslab/minimax-h3-fast").flavor = "Fast";
    video("modelslab/wan-3.0-t2v", "wan-3.0", wan3_vendor, limits(4, 30, 0, 0, 0, 0, 0, true, 0.05));
    // An unset sound is a third state beside true and false, and to_json passes it on as null.
    video("modelslab/wan-3.0-i2v", "wan-3.0", wan3_vendor, limits(4, 30, 0, 0, 1, 0, 0, std::nullopt, 0.05));
    video("modelslab/wan-3.0-frames", "wan-3.0", wan3_vendor, limits(4, 30, 0, 0, 2, 0, 0, std::nullopt, 0.05));
    // The sum can bind before the single limits do: 10 pictures and 5 clips are each allowed, yet
    // together they make 15, one more than the 14 references permitted.
    video("modelslab/wan-3.0-r2v", "wan-3.0", wan3_vendor, limits(4, 30, 5, 5, 14, 1, 15, std::nullopt, 0.05));
    video("modelslab/flux-3-t2v", "flux-3", hd_vendor, limits(5, 20, 0, 0, 0, 0, 0, true, 0.204));
    // The reference limit of 9 equals the row's picture limit, since pictures count as references
    // too. A lower number here would silently undercut the row.
    video("modelslab/flux-3-i2v", "flux-3", hd_vendor, limits(5, 20, 0, 0, 9, 0, 0, true, 0.204));
    video("modelslab/flux-3-v2v", "flux-3", hd_vendor, limits(5, 20, 1, 0, 1, 0, 0, true, 0.204));
    at("modelslab/flux-3-v2v").single_reference = true;
    // This family keeps its vendor prefix, unlike the other built-in families.
    video("siray/vidu-q4-i2v", "siray/vidu-q4",
          {{"540p", "540p"}, {"720p", "720p"}, {"1080p", "1080p"}, {"2K", "2k"}, {"4K", "4k"}},
          limits(3, 16, 0, 0, 1, 0, 0, true, 0.041));
    return t;
}

// JSON has no way to write NaN or infinity, so such a value, for example an open upper bound,
// becomes null.
nlohmann::json number_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

}  // namespace

std::string_view image_mode_name(ImageMode mode) { return facts(mode).name; }
std::string_view image_mode_label(ImageMode mode) { return facts(mode).label; }
bool is_video_mode(ImageMode mode) { return facts(mode).video; }
std::uint32_t image_mode_min_images(ImageMode mode) { return facts(mode).min_images; }

// The static pointer is set by the first caller, and the language makes concurrent first callers
// wait for it. Nothing changes the table afterwards, so the span and references into it need no
// lock and stay valid until the process ends.
std::span<const ImageModel> builtin_image_models() {
    // Never destroyed: entries are handed out by reference to detached work.
    static const std::vector<ImageModel>* table = new std::vector<ImageModel>(build_table());
    return *table;
}

// The mode's label, with the flavor after a middle dot when there is one: "Reference to video ·
// Fast".
std::string variant_label(const ImageModel& model) {
    std::string label(image_mode_label(model.mode));
    if (!model.flavor.empty()) label += " \u00b7 " + model.flavor;
    return label;
}

// Needed where the label alone is ambiguous, since variants share it: "MiniMax H3 (Reference to
// video · Fast)" against "MiniMax H3 (Text to video)".
std::string full_model_name(const ImageModel& model) { return model.label + " (" + variant_label(model) + ")"; }

// Builds the model on the first call for an entry and returns the same object from then on. The
// key is the entry's address, not its id, so an entry has to stay alive at one address, and a
// later change to its fields does not reach the model already made.
const ImageModel& image_model_of(const AddedModelEntry& entry) {
    static std::mutex* lock = new std::mutex();
    // The models sit behind unique_ptr and nothing is erased, so a reference handed out earlier
    // survives both later insertions and the release of the lock.
    static auto* made = new std::map<const AddedModelEntry*, std::unique_ptr<const ImageModel>>();
    std::lock_guard guard(*lock);
    // Indexing inserts an empty slot for a new entry. It is filled only after the model is
    // complete, so if building throws, the slot stays empty and the next call tries again.
    auto& slot = (*made)[&entry];
    if (!slot) {
        ImageModel m;
        m.id = entry.id;
        m.label = entry.label;
        m.family = entry.family;
        m.flavor = entry.flavor;
        m.vendor_model_id = entry.vendor_model_id;
        // Mode, backend and sizing do not come from the entry: every added model is a
        // text-to-image model on the kML6 backend, sized in pixels from the ratio.
        m.mode = ImageMode::TextToImage;
        m.ratios = entry.ratios;
        m.resolutions = entry.resolutions;
        // The default parameters become fixed fields in the same order.
        for (const auto& param : entry.default_params) m.fixed_fields.emplace_back(param.name, param.value);
        m.max_images = entry.max_images;
        m.max_prompt = entry.max_prompt;
        m.negative = entry.negative;
        m.seed = entry.seed;
        m.nsfw_toggle = entry.nsfw_toggle;
        m.unscreened = entry.unscreened;
        m.lora_base = entry.lora_base;
        m.steps = entry.steps;
        m.backend = kML6;
        m.sizing = ImageSizing::PixelsFromRatio;
        slot = std::make_unique<const ImageModel>(std::move(m));
    }
    return *slot;
}

nlohmann::json to_json(const VideoLimits& v) {
    nlohmann::json out = nlohmann::json::object();
    out["min_seconds"] = v.min_seconds;
    out["max_seconds"] = v.max_seconds;
    // An empty array here tells the reader to go by min_seconds and max_seconds, as the request
    // check does.
    out["seconds"] = v.seconds;
    out["max_videos"] = v.max_videos;
    out["max_audio"] = v.max_audio;
    out["max_references"] = v.max_references;
    out["min_audio_seconds"] = v.min_audio_seconds;
    out["max_audio_seconds"] = v.max_audio_seconds;
    out["audio_alone"] = v.audio_alone;
    // The conditional needs the explicit json on both sides: one holds a boolean, the other null
    // for an unset value.
    out["sound"] = v.sound ? nlohmann::json(*v.sound) : nlohmann::json();
    out["usd_per_second_from"] = number_or_null(v.usd_per_second_from);
    return out;
}

// The members depend on the kind: options and numeric appear for a choice, min, max and integer
// for a number. A default is written for each kind, as null when a choice or number has none.
nlohmann::json to_json(const ExtraSetting& s) {
    nlohmann::json out = nlohmann::json::object();
    out["key"] = s.key;
    out["label"] = s.label;
    out["hint"] = s.hint;
    switch (s.kind) {
        case ExtraSetting::Kind::Switch:
            out["kind"] = "switch";
            out["default"] = s.switch_default;
            break;
        case ExtraSetting::Kind::Choice:
            out["kind"] = "choice";
            out["options"] = s.options;
            out["numeric"] = s.numeric;
            out["default"] = s.choice_default ? nlohmann::json(*s.choice_default) : nlohmann::json();
            break;
        case ExtraSetting::Kind::Number:
            out["kind"] = "number";
            // An infinite bound is written as null, so null means no limit on that side.
            out["min"] = number_or_null(s.min);
            out["max"] = number_or_null(s.max);
            out["integer"] = s.integer;
            out["default"] = s.number_default ? number_or_null(*s.number_default) : nlohmann::json();
            break;
    }
    return out;
}

nlohmann::json image_mode_json(ImageMode mode) { return std::string(image_mode_name(mode)); }

}  // namespace quorvane::server
