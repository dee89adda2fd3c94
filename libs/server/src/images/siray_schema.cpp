/*
 * Turns Siray model entries into rows the image catalog can use, and rows into long-lived
 * ImageModel objects. parse_siray_model_schema passes each entry to translate, which reads the
 * mode from the name, checks it against the schema and works out pictures, sizes, lengths and
 * extras; an entry that cannot be offered lands in the refusals with a reason. Accepted rows are
 * checked for clashes, grouped by family and sorted. intern_siray_model works separately, on a
 * process-wide table behind a mutex.
 */
#include "quorvane/server/images/siray_schema.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <variant>

#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/added_image_models.hpp"
#include "vendor_text.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kPictureTitle = "Image Generation Request";
constexpr std::string_view kClipTitle = "Video Generation Request";

// One name token and the mode it stands for. A flavor is set where two tokens of one mode must be
// able to live side by side in a family.
struct ModeToken {
    std::string_view token;
    ImageMode mode;
    std::string_view flavor;
};

// Several tokens may share a mode. v2v and extension are recognised here but refused later in
// translate, with a reason about clips instead of a complaint that the name says no mode.
constexpr std::array<ModeToken, 10> kModeTokens{{
    {"t2v", ImageMode::TextToVideo, ""},
    {"i2v", ImageMode::ImageToVideo, ""},
    {"ref2v", ImageMode::ReferenceToVideo, ""},
    {"se2v", ImageMode::FramesToVideo, ""},
    {"v2v", ImageMode::VideoToVideo, ""},
    {"extension", ImageMode::VideoToVideo, ""},
    {"t2i", ImageMode::TextToImage, ""},
    {"i2i", ImageMode::ImageToImage, ""},
    {"edit", ImageMode::ImageToImage, ""},
    {"ref2i", ImageMode::ImageToImage, "Reference"},
}};

// Fields siray_request_body is able to write. A schema requiring anything else is refused early;
// keep the two in step, or a body could lack a required field.
constexpr std::array<std::string_view, 15> kSendable{"model",    "prompt", "negative_prompt", "seed",         "size",
                                                     "duration", "image",  "end_image",       "aspect_ratio", "images",
                                                     "videos",   "audios", "video",           "audio_enable", "mask"};

// The sendable fields plus five more that are withheld. A property named here never shows up as an
// extra setting.
constexpr std::array<std::string_view, 20> kNotExtras{
    "model", "prompt",    "negative_prompt", "seed",      "size",       "duration",        "aspect_ratio",
    "image", "end_image", "images",          "videos",    "audios",     "video",           "audio_enable",
    "mask",  "width",     "height",          "task_type", "moderation", "safety_tolerance"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kExtraLabels{{
    {"n", "Outputs"},
    {"enable_sequential", "Sequential set"},
    {"cfg_scale", "Guidance"},
    {"camera_lora", "Camera move"},
    {"camera_lora_scale", "Camera strength"},
    {"thinking_type", "Thinking"},
    {"fps", "FPS"},
}};

int mode_rank(ImageMode mode) {
    switch (mode) {
        case ImageMode::TextToImage: return 0;
        case ImageMode::ImageToImage: return 1;
        case ImageMode::Inpaint: return 2;
        case ImageMode::TextToVideo: return 3;
        case ImageMode::ImageToVideo: return 4;
        case ImageMode::FramesToVideo: return 5;
        case ImageMode::ReferenceToVideo: return 6;
        case ImageMode::VideoToVideo: return 7;
        default: return 8;
    }
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Keeps empty parts, so "a--b" gives "a", "" and "b", and empty text gives one empty part. The
// views point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(at, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view with) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += with;
        out += parts[i];
    }
    return out;
}

// Accepts digits after at most one plus sign; from_chars takes no plus, so it is stripped first. A
// value too large for 64 bits gives nullopt.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
    auto value = read_unsigned(text);
    if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Unlike read_unsigned, this lets through a minus sign and words such as "inf" and "nan", which
// from_chars parses; parse_usd_price filters them.
std::optional<double> read_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const Json* property(const Json& properties, std::string_view name) {
    auto found = properties.find(std::string(name));
    return found == properties.end() ? nullptr : &*found;
}

std::vector<std::string> enum_strings(const Json& properties, std::string_view name) {
    std::vector<std::string> out;
    const Json* prop = property(properties, name);
    if (prop == nullptr || !prop->is_object()) return out;
    auto values = prop->find("enum");
    if (values == prop->end() || !values->is_array()) return out;
    for (const auto& value : *values)
        if (value.is_string()) out.push_back(value.get<std::string>());
    return out;
}

// Collects the positive whole lengths, sorted and without repeats: [10, 5, 5, "8"] gives [5, 10].
// translate relies on that order to take the ends as minimum and maximum.
std::vector<std::uint32_t> duration_options(const Json& properties) {
    std::vector<std::uint32_t> out;
    const Json* prop = property(properties, "duration");
    if (prop == nullptr || !prop->is_object()) return out;
    auto values = prop->find("enum");
    if (values == prop->end() || !values->is_array()) return out;
    for (const auto& value : *values) {
        // is_number_integer is also true for unsigned values, so the unsigned case is tested first
        // and read without passing through a signed type.
        if (value.is_number_unsigned()) {
            auto n = value.get<std::uint64_t>();
            if (n > 0 && n <= 0xFFFFFFFFull) out.push_back(static_cast<std::uint32_t>(n));
        } else if (value.is_number_integer()) {
            auto n = value.get<std::int64_t>();
            if (n > 0 && n <= 0xFFFFFFFFll) out.push_back(static_cast<std::uint32_t>(n));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The schema's limit, capped at 14: 20 gives 14 and 9 gives 9. A missing, negative or non-integer
// maxItems gives 14.
std::uint64_t images_max_items(const Json& properties) {
    const Json* prop = property(properties, "images");
    if (prop != nullptr && prop->is_object()) {
        auto max_items = prop->find("maxItems");
        if (max_items != prop->end() && (max_items->is_number_unsigned() ||
                                         (max_items->is_number_integer() && max_items->get<std::int64_t>() >= 0)))
            return std::min<std::uint64_t>(max_items->get<std::uint64_t>(), 14);
    }
    return 14;
}

// Drops the mode token from the display name, as a whole word and in either letter case: "Foo T2V"
// with t2v becomes "Foo". A blank name falls back to the segment, and a name made of nothing but
// the token is kept.
std::string siray_label(std::string_view name, std::string_view token, std::string_view segment) {
    std::string_view trimmed = base::trim_unicode_whitespace(name);
    if (trimmed.empty()) return std::string(segment);
    std::vector<std::string_view> kept;
    for (auto word : base::split_unicode_whitespace(trimmed))
        if (!base::iequals_ascii(word, token)) kept.push_back(word);
    return kept.empty() ? std::string(trimmed) : join(kept, " ");
}

// Makes a setting for each property outside kNotExtras that has a usable enum, a boolean type or a
// bounded number; others are skipped without a refusal.
std::vector<ExtraSetting> siray_extras(const Json& properties) {
    std::vector<std::string> names;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        if (!one_of(kNotExtras, it.key())) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::vector<ExtraSetting> settings;
    for (const auto& name : names) {
        const Json& prop = *property(properties, name);
        if (!prop.is_object()) continue;
        ExtraSetting setting;
        setting.key = name;
        const Json* fallback_default = nullptr;
        if (auto def = prop.find("default"); def != prop.end()) fallback_default = &*def;
        if (auto values = prop.find("enum"); values != prop.end() && values->is_array()) {
            if (values->empty()) continue;
            bool usable = true;
            bool numeric = true;
            for (const auto& value : *values) {
                auto text = images::json_scalar_text(value);
                if (!text) {
                    // One value with no text form drops the whole setting, not just that value.
                    usable = false;
                    break;
                }
                numeric = numeric && value.is_number();
                setting.options.push_back(*text);
            }
            if (!usable) continue;
            setting.kind = ExtraSetting::Kind::Choice;
            setting.numeric = numeric;
            if (fallback_default) {
                auto text = images::json_scalar_text(*fallback_default);
                if (text && std::find(setting.options.begin(), setting.options.end(), *text) != setting.options.end())
                    setting.choice_default = *text;
            }
        } else {
            auto type = prop.find("type");
            if (type == prop.end() || !type->is_string()) continue;
            const std::string kind = type->get<std::string>();
            if (kind == "boolean") {
                setting.kind = ExtraSetting::Kind::Switch;
                setting.switch_default =
                    fallback_default && fallback_default->is_boolean() && fallback_default->get<bool>();
            } else if (kind == "integer" || kind == "number") {
                auto lo = prop.find("minimum");
                auto hi = prop.find("maximum");
                // A number needs both limits, and the test below wants them in rising order;
                // otherwise the setting is left out.
                if (lo == prop.end() || hi == prop.end() || !lo->is_number() || !hi->is_number()) continue;
                const double min = lo->get<double>();
                const double max = hi->get<double>();
                if (!(min < max)) continue;
                setting.kind = ExtraSetting::Kind::Number;
                setting.min = min;
                setting.max = max;
                setting.integer = kind == "integer";
                if (fallback_default && fallback_default->is_number()) {
                    const double value = fallback_default->get<double>();
                    if (value >= min && value <= max) setting.number_default = value;
                }
            } else {
                continue;
            }
        }
        auto fixed =
            std::find_if(kExtraLabels.begin(), kExtraLabels.end(), [&](const auto& p) { return p.first == name; });
        if (fixed != kExtraLabels.end()) {
            setting.label = std::string(fixed->second);
        } else {
            std::string_view stem = name;
            // The suffix is 7 characters long: "web_search_enable" is labelled from "web_search",
            // while the key stays whole for sending.
            if (stem.ends_with("_enable")) stem.remove_suffix(7);
            setting.label = images::setting_label_from_key(stem);
        }
        if (auto description = prop.find("description"); description != prop.end() && description->is_string()) {
            std::string hint(base::trim_unicode_whitespace(description->get<std::string>()));
            if (hint.find("3D") == std::string::npos) setting.hint = std::move(hint);
        }
        settings.push_back(std::move(setting));
    }
    auto kind_rank = [](ExtraSetting::Kind kind) {
        return kind == ExtraSetting::Kind::Choice ? 0 : kind == ExtraSetting::Kind::Number ? 1 : 2;
    };
    std::stable_sort(settings.begin(), settings.end(), [&](const ExtraSetting& a, const ExtraSetting& b) {
        return std::tuple(kind_rank(a.kind), a.key) < std::tuple(kind_rank(b.kind), b.key);
    });
    return settings;
}

// The reason an entry makes no row, as the refusal lists it.
std::unexpected<Error> refuse(std::string reason) { return fail(Error::Kind::Unsupported, std::move(reason)); }

// One entry's rows (base row first), or the reason it makes none.
Result<std::vector<SirayRow>> translate(const SirayEntry& entry) {
    const Json& schema = entry.schema;
    if (!schema.is_object()) return refuse("neither a picture nor a clip");
    auto title = schema.find("title");
    if (title == schema.end() || !title->is_string() ||
        (title->get<std::string>() != kPictureTitle && title->get<std::string>() != kClipTitle))
        return refuse("neither a picture nor a clip");
    const bool clip = title->get<std::string>() == kClipTitle;
    auto props_it = schema.find("properties");
    if (props_it == schema.end() || !props_it->is_object()) return refuse("its schema has no properties");
    const Json& properties = *props_it;
    std::vector<std::string> required;
    if (auto req = schema.find("required"); req != schema.end() && req->is_array())
        for (const auto& name : *req)
            if (name.is_string()) required.push_back(name.get<std::string>());
    // First of two checks on required fields: this one rules out names that could not be sent for
    // any model. The second, near the end, asks whether this row sends them in each request.
    for (const auto& name : required)
        if (!one_of(kSendable, name)) return refuse("it requires `" + name + "`, which Studio does not send");

    const std::string& model_name = entry.model_name;
    const auto slash = model_name.rfind('/');
    // For a name such as "maker/foo-v2-t2v" the segment is "foo-v2-t2v", which leads to id
    // "siray/foo-v2-t2v" and family "siray/foo-v2".
    const std::string segment = slash == std::string::npos ? model_name : model_name.substr(slash + 1);
    auto tokens = split(segment, '-');
    const ModeToken* matched = nullptr;
    std::size_t matched_at = 0;
    // The leftmost token that names a mode wins, and its position is kept so that just that one is
    // cut from the family name.
    for (std::size_t i = 0; i < tokens.size() && !matched; ++i) {
        for (const auto& mt : kModeTokens) {
            if (base::iequals_ascii(tokens[i], mt.token)) {
                matched = &mt;
                matched_at = i;
                break;
            }
        }
    }
    if (!matched) return refuse("its name says no mode");
    if (is_video_mode(matched->mode) != clip)
        return refuse("its name says " + std::string(image_mode_label(matched->mode)) + " but its schema makes " +
                      (clip ? "Video" : "Image"));
    // Siblings such as foo-t2v and foo-i2v both reduce to foo, which is what puts them in one
    // family.
    std::vector<std::string_view> family_tokens = tokens;
    family_tokens.erase(family_tokens.begin() + static_cast<std::ptrdiff_t>(matched_at));
    const std::string family_text = join(family_tokens, "-");
    if (!is_model_id(segment)) return refuse("its name " + segment + " cannot be an id");

    SirayRow row;
    row.mode = matched->mode;
    row.flavor = std::string(matched->flavor);
    row.family = "siray/" + family_text;
    row.id = "siray/" + segment;
    row.label = siray_label(entry.name, matched->token, segment);
    row.vendor_model_id = model_name;

    const bool has_image = property(properties, "image") != nullptr;
    const bool has_images = property(properties, "images") != nullptr;
    // The picture field this row is certain to send. Reference to video leaves it unset, since
    // siray_request_body omits an empty images list; a schema requiring images is then refused
    // further down.
    std::optional<std::string_view> reference_key;
    switch (row.mode) {
        case ImageMode::ImageToImage:
        case ImageMode::ImageToVideo:
            if (!has_image && !has_images)
                return refuse("its schema has no pictures for " + std::string(image_mode_label(row.mode)));
            // image takes precedence when a schema has both, in line with single_image below,
            // which makes the request use the one-picture shape.
            if (has_image) {
                row.max_images = 1;
                reference_key = "image";
            } else {
                row.max_images = images_max_items(properties);
                reference_key = "images";
            }
            break;
        case ImageMode::FramesToVideo: {
            const Json* images = property(properties, "images");
            const bool two = images && images->is_object() && images->contains("maxItems") &&
                             (*images)["maxItems"].is_number_integer() &&
                             (*images)["maxItems"].get<std::int64_t>() == 2;
            if (!two) return refuse("its schema has no pictures for Start & end frame");
            row.max_images = 2;
            reference_key = "images";
            break;
        }
        case ImageMode::ReferenceToVideo:
            if (!has_images) return refuse("its schema has no pictures for Reference to video");
            row.max_images = images_max_items(properties);
            break;
        case ImageMode::VideoToVideo: return refuse("it starts from a clip, which Siray takes only as a link");
        default: row.max_images = 0; break;
    }

    std::vector<std::string> frames;
    std::vector<std::pair<std::uint32_t, std::string>> named;
    // Sorts sizes into exact frames like "1024x768" and named ones like "720p" or "2k". Strings
    // that read as neither are left out.
    for (auto& size : enum_strings(properties, "size")) {
        if (parse_frame_size(size)) {
            frames.push_back(size);
        } else if (auto value = resolution_value(size)) {
            named.emplace_back(*value, size);
        }
    }
    // Orders by value, not by text: "4k", "1080p", "2k" becomes 1080p, 2k, 4k.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::string> ratios;
    for (auto& ratio : enum_strings(properties, "aspect_ratio")) {
        if (images::is_numeric_ratio(ratio)) {
            ratios.push_back(ratio);
        } else if (row.max_images > 0) {
            // An entry that is not a numeric ratio is kept only for rows that take pictures, and
            // goes to the front of the list.
            ratios.insert(ratios.begin(), ratio);
        }
    }

    // Frames win over named sizes. A frame already fixes the shape, so ratios are not offered
    // beside it, and a schema that requires a ratio as well cannot be served.
    if (!frames.empty()) {
        if (std::find(required.begin(), required.end(), "aspect_ratio") != required.end())
            return refuse("it requires a frame and a ratio both");
        row.sizing = ImageSizing::VendorSizeOnly;
        row.resolutions = frames;
        for (const auto& frame : frames) row.vendor_sizes.emplace_back(frame, frame);
    } else if (!named.empty()) {
        for (const auto& [value, sent] : named) {
            std::string shown = sent;
            // Only the shown form gets the capital: "2k" is listed as "2K", while vendor_sizes
            // still maps it to "2k" for sending.
            if (shown.ends_with('k')) shown.back() = 'K';
            row.resolutions.push_back(shown);
            row.vendor_sizes.emplace_back(shown, sent);
        }
        if (!ratios.empty()) {
            row.sizing = ImageSizing::RatioAndVendorSize;
            row.ratios = ratios;
        } else {
            row.sizing = ImageSizing::VendorSizeOnly;
        }
    } else if (!ratios.empty()) {
        row.sizing = ImageSizing::RatioOnly;
        row.ratios = ratios;
    } else {
        row.sizing = ImageSizing::VendorSized;
    }

    row.sound_switch = property(properties, "audio_enable") != nullptr;
    if (clip) {
        SirayClip video;
        video.seconds = duration_options(properties);
        if (video.seconds.empty()) return refuse("it lists no length");
        auto price = parse_usd_price(entry.out_price);
        if (!price) return refuse("it lists no price a second");
        video.min_seconds = video.seconds.front();
        video.max_seconds = video.seconds.back();
        // An unbroken run needs no list. For 4, 5, 6 the sum 6 - 4 + 1 equals the 3 entries, so
        // the list is cleared and the two limits describe it; 5 and 10 give 6 against 2, so the
        // list stays.
        if (static_cast<std::uint64_t>(video.max_seconds) - video.min_seconds + 1 == video.seconds.size())
            video.seconds.clear();
        video.usd_per_second = *price;
        video.max_references = row.max_images;
        // Sound starts on when the schema has the switch; otherwise the value stays unset and
        // siray_request_body sends no audio_enable of its own.
        if (row.sound_switch) video.sound = true;
        row.video = std::move(video);
    }

    // Fields that go out with each request for this row. A required seed passes the first check
    // but is refused here, since a request may come without a seed.
    std::vector<std::string_view> sent{"model", "prompt"};
    if (reference_key) sent.push_back(*reference_key);
    if (row.sizing == ImageSizing::RatioAndVendorSize) {
        sent.push_back("size");
        sent.push_back("aspect_ratio");
    } else if (row.sizing == ImageSizing::RatioOnly) {
        sent.push_back("aspect_ratio");
    } else if (row.sizing == ImageSizing::VendorSizeOnly) {
        sent.push_back("size");
    }
    if (clip) {
        sent.push_back("duration");
        if (row.sound_switch) sent.push_back("audio_enable");
    }
    for (const auto& name : required)
        if (std::find(sent.begin(), sent.end(), name) == sent.end())
            return refuse("it requires `" + name + "`, which Studio does not send");

    row.extras = siray_extras(properties);
    row.single_image = has_image;
    row.negative = property(properties, "negative_prompt") != nullptr;
    row.seed = property(properties, "seed") != nullptr;
    const std::string lower_segment = base::ascii_lower(segment);
    for (auto token : split(lower_segment, '-'))
        if (token == "uncensored" || token == "spicy") row.unscreened = true;

    // The extra rows below are copies of the finished base row, so they share its sizes, extras
    // and price; set anything common before this point.
    std::vector<SirayRow> rows{row};
    // A picture-editing schema with a mask field also gives an inpaint row. Its two pictures are
    // the source and the mask, as siray_request_body expects: foo-i2i adds siray/foo-inpaint.
    if (row.mode == ImageMode::ImageToImage && (has_image || has_images) && property(properties, "mask")) {
        SirayRow inpaint = row;
        inpaint.id = "siray/" + family_text + "-inpaint";
        inpaint.mode = ImageMode::Inpaint;
        inpaint.flavor.clear();
        inpaint.max_images = 2;
        rows.push_back(std::move(inpaint));
    }
    // image plus end_image lets the same model go from a first to a last frame. Requiring image
    // means single_image is true, so the body is built with those two fields and not a list.
    if (row.mode == ImageMode::ImageToVideo && has_image && property(properties, "end_image")) {
        SirayRow frames_row = row;
        frames_row.id = "siray/" + family_text + "-frames";
        frames_row.mode = ImageMode::FramesToVideo;
        frames_row.max_images = 2;
        if (frames_row.video) frames_row.video->max_references = 2;
        rows.push_back(std::move(frames_row));
    }
    return rows;
}

}  // namespace

// "1024x768" gives 1024 and 768. The x must be lower case, and both sides must be whole numbers
// that fit 32 bits, so "x768" and "1x2x3" give nullopt.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_frame_size(std::string_view text) {
    const auto x = text.find('x');
    if (x == std::string_view::npos || x == 0) return std::nullopt;
    auto width = read_u32(text.substr(0, x));
    auto height = read_u32(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return std::pair(*width, *height);
}

// Gives a size name a number to sort by: "4K" is 4000, "720p" is 720 and a bare "1024" is 1024.
// Letter case does not matter.
std::optional<std::uint32_t> resolution_value(std::string_view text) {
    const std::string lower = base::ascii_lower(text);
    std::string_view view = lower;
    if (view.ends_with('k')) {
        auto n = read_unsigned(view.substr(0, view.size() - 1));
        // Bounding n before the multiplication keeps n * 1000 within 32 bits.
        if (!n || *n > 0xFFFFFFFFull / 1000) return std::nullopt;
        return static_cast<std::uint32_t>(*n * 1000);
    }
    if (view.ends_with('p')) return read_u32(view.substr(0, view.size() - 1));
    return read_u32(view);
}

// Needs a bare positive number, spaces around it aside: "0.05" passes, while "$0.05", "0" and
// "inf" give nullopt.
std::optional<double> parse_usd_price(std::string_view text) {
    auto value = read_decimal(base::trim_unicode_whitespace(text));
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

// Entry order matters: on a clash the earlier row stays and the later one is refused. Clashes are
// judged per row, so an entry may appear in the refusals and still have another row accepted.
SirayTranslation parse_siray_model_schema(const std::vector<SirayEntry>& entries) {
    std::set<std::string> builtin_ids;
    // Family, mode and flavor together must be unique, built-in models included. With foo-i2i
    // taken, foo-edit is refused because it has the same three values, but foo-ref2i passes
    // through its flavor.
    std::set<std::tuple<std::string, ImageMode, std::string>> badges;
    std::map<std::string, std::string> builtin_family_labels;
    for (const auto& model : builtin_image_models()) {
        builtin_ids.insert(model.id);
        badges.emplace(model.family, model.mode, model.flavor);
        builtin_family_labels.emplace(model.family, model.label);
    }

    SirayTranslation out;
    struct Family {
        std::string name;
        std::string label;
        std::vector<SirayRow> rows;
    };
    std::vector<Family> families;
    for (const auto& entry : entries) {
        auto made = translate(entry);
        if (!made) {
            out.refusals.emplace_back(entry.model_name, std::move(made).error().message);
            continue;
        }
        for (auto& row : *made) {
            // The id test comes before the badge is claimed, so a row refused here does not block
            // a later one.
            if (builtin_ids.contains(row.id)) {
                out.refusals.emplace_back(entry.model_name, row.id + " is typed in the registry");
                continue;
            }
            if (!badges.emplace(row.family, row.mode, row.flavor).second) {
                out.refusals.emplace_back(entry.model_name, row.family + " already has a " +
                                                                std::string(image_mode_label(row.mode)) + " badge");
                continue;
            }
            auto family =
                std::find_if(families.begin(), families.end(), [&](const Family& f) { return f.name == row.family; });
            if (family == families.end()) {
                auto builtin = builtin_family_labels.find(row.family);
                families.push_back(
                    {row.family, builtin != builtin_family_labels.end() ? builtin->second : row.label, {}});
                family = families.end() - 1;
            }
            // Each row takes the family's label, either the built-in one or that of the first row
            // accepted.
            row.label = family->label;
            family->rows.push_back(std::move(row));
        }
    }
    for (auto& family : families) {
        std::stable_sort(family.rows.begin(), family.rows.end(), [](const SirayRow& a, const SirayRow& b) {
            return std::tuple(mode_rank(a.mode), std::string_view(a.flavor)) <
                   std::tuple(mode_rank(b.mode), std::string_view(b.flavor));
        });
        for (auto& row : family.rows) {
            // A flavor is only useful for telling apart rows of one mode. A family whose sole
            // ImageToImage row is ref2i loses "Reference"; beside foo-i2i it keeps it.
            const auto sharing = std::count_if(family.rows.begin(), family.rows.end(),
                                               [&](const SirayRow& other) { return other.mode == row.mode; });
            if (sharing == 1) row.flavor.clear();
        }
        for (auto& row : family.rows) out.rows.push_back(std::move(row));
    }
    return out;
}

// Equal rows give back the same object, and the reference stays valid for the rest of the process.
// A row that compares unequal to those known gets a new entry, and the old ones stay.
const ImageModel& intern_siray_model(const SirayRow& row) {
    struct Table {
        std::mutex lock;
        std::vector<std::pair<SirayRow, std::unique_ptr<const ImageModel>>> rows;
    };
    static Table* table = new Table();  // entries outlive every catalog: never freed
    // Held across both the search and the insert, so two threads cannot add the same row twice.
    std::lock_guard guard(table->lock);
    for (const auto& [known, model] : table->rows)
        if (known == row) return *model;
    ImageModel m;
    m.id = row.id;
    m.label = row.label;
    m.family = row.family;
    m.flavor = row.flavor;
    m.vendor_model_id = row.vendor_model_id;
    m.ratios = row.ratios;
    m.resolutions = row.resolutions;
    m.vendor_sizes = row.vendor_sizes;
    m.extras = row.extras;
    m.max_images = row.max_images;
    m.mode = row.mode;
    m.sizing = row.sizing;
    m.negative = row.negative;
    m.seed = row.seed;
    m.unscreened = row.unscreened;
    m.backend = ImageBackend{ImageVendor::Siray, ModelsLabApi::ImagesV6, row.single_image, row.sound_switch};
    m.max_prompt = 5000;
    if (row.video) {
        VideoLimits v;
        v.seconds = row.video->seconds;
        v.min_seconds = row.video->min_seconds;
        v.max_seconds = row.video->max_seconds;
        v.max_references = row.video->max_references;
        v.sound = row.video->sound;
        v.usd_per_second_from = row.video->usd_per_second;
        m.video = std::move(v);
    }
    // Each model sits in its own heap block, so growth of the vector moves pointers and not
    // models, and references handed out earlier hold.
    table->rows.emplace_back(row, std::make_unique<const ImageModel>(std::move(m)));
    return *table->rows.back().second;
}

}  // namespace quorvane::server
