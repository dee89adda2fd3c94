/*
 * Reads an image or video request from JSON and decides whether the chosen model can take it.
 * GenerateRequest::read turns the body into a struct with the help of the form tables, checking
 * shape but not meaning. check_generate_request then looks up the model and tests the request
 * against it in numbered steps, where the first failure ends the check with a message meant for
 * the user. describe_picture_roles and resolve_extras serve that check and can also be called
 * separately for the role notes and the converted settings. The helpers mostly return a problem as
 * text, with nullopt for none.
 */
#include "quorvane/server/images/request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "vendor_text.hpp"
#include "quorvane/base/base64.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/images/lookup.hpp"
#include "quorvane/server/images/minor_screen.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;

using images::refuse;

// The LoRAs picked, each an object or a [id, strength] pair; absent is none.
Result<std::vector<LoraPick>> read_loras(const Json& object, std::string_view name) {
    std::vector<LoraPick> out;
    const Json* list = QV_TRY(base::find_member_as(object, name, base::Presence::Defaulted));
    if (!list) return out;
    if (!list->is_array())
        return std::unexpected(base::member_type_error(*list, "a sequence", base::json_member_path(object, name)));
    // The first pick that cannot be read ends the whole read with its error, so a caller does not
    // see a partly filled list.
    for (const Json& pick : *list) out.push_back(QV_TRY(LoraPick::from_json(pick)));
    return out;
}

// Writes the object form for each pick, even when it was read from an [id, strength] pair.
Json write_loras(const std::vector<LoraPick>& loras) {
    Json out = Json::array();
    for (const auto& pick : loras) out.push_back(Json{{"id", pick.id}, {"strength", pick.strength}});
    return out;
}

// The extra settings as given, any value under each key; absent is none.
Result<std::map<std::string, nlohmann::json>> read_extras(const Json& object, std::string_view name) {
    std::map<std::string, nlohmann::json> out;
    const Json* extras = QV_TRY(base::find_member_as(object, name, base::Presence::Defaulted));
    if (!extras) return out;
    if (!extras->is_object())
        return std::unexpected(base::member_type_error(*extras, "a map", base::json_member_path(object, name)));
    // Copies each value from the ordered JSON type into the plain one. The map sorts by key, so
    // the order of the body is lost, and with two bad settings the one earlier in key order is
    // reported.
    for (auto it = extras->begin(); it != extras->end(); ++it) out[it.key()] = nlohmann::json(*it);
    return out;
}

Json write_extras(const std::map<std::string, nlohmann::json>& extras) { return Json(nlohmann::json(extras)); }

// Shortest plain decimal that reads back as the same number: 1 for 1.0, 0.09 for 0.09f.
template <typename T>
std::string plain_decimal(T value) {
    // Fixed notation writes out all digits, so a double such as 1e300 needs about 300 characters
    // and overflows the buffer; that case falls back to std::to_string. The value's type matters
    // too: 0.09f widened to double first would print as 0.0900000035 and more digits.
    char buffer[128];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// The separator goes in only once out has text, so there is none at the front; an empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view with) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : std::string(with)) + item;
    return out;
}

// How many pictures a mode needs, and the refusal to show when there are fewer. The view points at
// string literals, so it stays valid after picture_need returns.
struct ModeNeed {
    std::uint32_t min;
    std::string_view fewer;
};

ModeNeed picture_need(ImageMode mode) {
    switch (mode) {
        case ImageMode::ImageToImage: return {1, "add an image to edit"};
        case ImageMode::ImageToVideo: return {1, "add the picture the video starts from"};
        case ImageMode::FramesToVideo: return {2, "add two pictures: the first frame, then the last"};
        case ImageMode::Inpaint: return {2, "add two pictures: the picture, then its mask"};
        case ImageMode::RemoveBackground: return {1, "add the picture to cut out"};
        case ImageMode::Outpaint: return {1, "add the picture to extend"};
        case ImageMode::Upscale: return {1, "add the picture to upscale"};
        // The remaining modes can run without a picture. ReferenceToVideo is among them, since
        // clips may serve as its references. With a minimum of 0 the empty message is never shown.
        default: return {0, ""};
    }
}

// One sort of attachment. headers lists the accepted texts before the comma of a data URL,
// compared exactly and with case; description is the wording for a refusal.
struct AttachmentKind {
    std::string_view word;
    std::vector<std::string_view> headers;
    std::string_view description;
};

// Returns the end of a sentence, such as "is not valid base64", which the caller puts after "image
// 2". Tests run from cheap to costly: the header is matched before anything is decoded.
std::optional<std::string> data_url_problem(const AttachmentKind& kind, std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::string("is not a data: URL");
    const auto header = text.substr(0, comma);
    // The whole header must match, so an extra parameter, as in data:image/png;name=a;base64, is
    // refused although the type is right.
    if (std::find(kind.headers.begin(), kind.headers.end(), header) == kind.headers.end())
        return "must be " + std::string(kind.description);
    auto decoded = base::base64_decode_strict(text.substr(comma + 1));
    if (!decoded) return std::string("is not valid base64");
    // The limit applies to the decoded bytes, not the longer base64 text: 5,000,000 bytes arrive
    // as 6,666,668 characters and still pass. A megabyte is a million bytes here, so 7,340,032
    // bytes are reported as 7.3 MB.
    if (decoded->size() > 5'000'000) {
        char megabytes[32];
        std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(decoded->size()) / 1'000'000.0);
        return "is " + std::string(megabytes) + " MB; the vendor takes at most 5 MB";
    }
    return std::nullopt;
}

// Wording for the lengths a model makes: a list of 5, 10 and 15 gives "5, 10 or 15", and with no
// list a range of 5 to 15 gives "5-15".
std::string allowed_seconds_text(const VideoLimits& v) {
    if (v.seconds.size() == 1) return std::to_string(v.seconds[0]);
    if (v.seconds.size() > 1) {
        std::string out;
        // Stops one short of the end, because the last length follows "or" and not a comma.
        for (std::size_t i = 0; i + 1 < v.seconds.size(); ++i)
            out += (i > 0 ? ", " : "") + std::to_string(v.seconds[i]);
        return out + " or " + std::to_string(v.seconds.back());
    }
    if (v.min_seconds == v.max_seconds) return std::to_string(v.min_seconds);
    return std::to_string(v.min_seconds) + "-" + std::to_string(v.max_seconds);
}

// A limit of 0 gets its own wording, so the user reads "takes no sound clips" and not "at most 0".
std::string too_many_clips(const ImageModel& model, std::uint64_t limit, std::string_view noun) {
    if (limit == 0) return full_model_name(model) + " takes no " + std::string(noun);
    return full_model_name(model) + " takes at most " + std::to_string(limit) + " " + std::string(noun);
}

// Requires model.video to be set, as it is dereferenced at once; the caller tests that first.
// Returns the first problem found, or nullopt when the request fits.
std::optional<std::string> check_video_request(const ImageModel& model, const GenerateRequest& request) {
    const VideoLimits& v = *model.video;
    if (!request.duration) return model.label + " needs a length in seconds";
    const std::uint32_t duration = *request.duration;
    // A non-empty seconds list decides alone, and the range is then ignored. Otherwise both ends
    // of the range are allowed: with 4 to 30, a length of 30 passes and 31 does not.
    const bool allowed = v.seconds.empty() ? duration >= v.min_seconds && duration <= v.max_seconds
                                           : std::find(v.seconds.begin(), v.seconds.end(), duration) != v.seconds.end();
    if (!allowed)
        return model.label + " makes " + allowed_seconds_text(v) + " seconds, not " + std::to_string(duration);
    if (request.videos.size() > v.max_videos) return too_many_clips(model, v.max_videos, "video clips");
    if (request.audio.size() > v.max_audio) return too_many_clips(model, v.max_audio, "sound clips");
    if (model.mode == ImageMode::VideoToVideo && request.videos.empty())
        return std::string("add the video clip to start from");
    // Tested after the single limits because a request can meet each of them and still be too much
    // in total. For wan-3.0-r2v, 10 pictures and 5 clips make 15 references against 14 allowed.
    if (request.images.size() + request.videos.size() + request.audio.size() > v.max_references)
        return model.label + " takes at most " + std::to_string(v.max_references) +
               " references in all — pictures, clips and sound together";
    if (!request.audio.empty() && request.images.empty() && request.videos.empty() && !v.audio_alone)
        return model.label + " cannot take sound alone — add a picture or a clip beside it";
    return std::nullopt;
}

// Accepts ASCII letters, digits, '-', '_' and '.', and refuses an empty id. The ranges are written
// out because isalnum depends on the locale and is undefined for negative char values.
bool lora_id_ok(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

// The number an option of a numeric choice stands for.
std::optional<nlohmann::json> option_number(const std::string& option) {
    // Tries an integer first so that "2" becomes the JSON number 2 and not 2.0. Text with a point
    // or an exponent, and digits too many for 64 bits, go on to the floating-point attempt below.
    std::string_view digits = option;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t value = 0;
        std::string_view text = option;
        // from_chars accepts a leading minus but not a plus, so the plus has to be removed by
        // hand.
        if (text.front() == '+') text.remove_prefix(1);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size()) return nlohmann::json(value);
    }
    double value = 0;
    std::string_view text = option;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached, or "2x" would pass as 2. The finite test is needed because
    // from_chars also reads "inf" and "nan".
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty() && std::isfinite(value))
        return nlohmann::json(value);
    return std::nullopt;
}

// Returns the value in the form to be used, which may differ from the one sent: the string "2" of
// a numeric choice becomes the number 2, and 4.0 for an integer setting becomes 4. Errors lack the
// setting's name, which resolve_extras puts in front.
Result<nlohmann::json> check_extra_value(const ExtraSetting& setting, const nlohmann::json& value) {
    switch (setting.kind) {
        case ExtraSetting::Kind::Switch:
            if (!value.is_boolean()) return fail(Error::Kind::InvalidInput, "must be on or off");
            return value;
        case ExtraSetting::Kind::Choice: {
            // The type is tested first, since get<std::string>() throws on a value that is not a
            // string.
            if (!value.is_string() || std::find(setting.options.begin(), setting.options.end(),
                                                value.get<std::string>()) == setting.options.end())
                return fail(Error::Kind::InvalidInput, "must be one of: " + joined(setting.options, ", "));
            if (!setting.numeric) return value;
            auto number = option_number(value.get<std::string>());
            if (!number) return fail(Error::Kind::InvalidInput, value.get<std::string>() + " is not a number");
            return *number;
        }
        case ExtraSetting::Kind::Number: {
            if (!value.is_number()) return fail(Error::Kind::InvalidInput, "must be a number");
            const double number = value.get<double>();
            // Written as a negated "inside" test so that a NaN, for which both comparisons are
            // false, is refused. Both bounds are themselves allowed.
            if (!(number >= setting.min && number <= setting.max))
                return fail(Error::Kind::InvalidInput,
                            "must be between " + plain_decimal(setting.min) + " and " + plain_decimal(setting.max));
            if (setting.integer) {
                // Whole numbers sent as 4.0 pass and are stored as the integer 4, while 4.5 is
                // refused and not rounded.
                if (std::floor(number) != number) return fail(Error::Kind::InvalidInput, "must be a whole number");
                return nlohmann::json(static_cast<std::int64_t>(number));
            }
            return nlohmann::json(number);
        }
    }
    // The function must return something if kind holds none of the three values.
    return fail(Error::Kind::InvalidInput, "must be a number");
}

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

// This and the next specialisation have to be declared before read_members<GenerateRequest> is
// used below, which is why the server namespace closes here and opens again afterwards.
template <>
struct EnumForm<server::PictureRole> {
    static constexpr std::string_view expecting = "enum PictureRole";
    static constexpr std::array<std::string_view, 2> spellings{"target", "reference"};
};

template <>
struct RecordForm<server::GenerateRequest> {
    using R = server::GenerateRequest;
    // Ties each JSON name to a struct member. The names are repeated in kMembers inside
    // GenerateRequest::read, so a new member goes into both lists. loras and extras bring their
    // own reader and writer, because they accept forms a plain member does not.
    static constexpr std::string_view expecting = "struct GenerateRequest";
    static constexpr std::array fields{
        field<&R::model>("model", Req),
        field<&R::prompt>("prompt", Req),
        field<&R::ratio>("ratio", Req),
        field<&R::resolution>("resolution", Req),
        field<&R::negative_prompt>("negative_prompt", Opt),
        field<&R::seed>("seed", Opt),
        field<&R::safety_checker>("safety_checker", Def),
        field<&R::images>("images", Def),
        field<&R::roles>("roles", Def),
        field<&R::videos>("videos", Def),
        field<&R::audio>("audio", Def),
        field<&R::duration>("duration", Opt),
        field<&R::external_refs>("external_refs", Def),
        field<&R::loras, server::read_loras, server::write_loras>("loras", Def),
        field<&R::extras, server::read_extras, server::write_extras>("extras", Def),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

// Fails on a body of the wrong shape. Whether the model exists and the values suit it is left to
// check_generate_request.
Result<GenerateRequest> GenerateRequest::read(std::string_view body) {
    static constexpr std::array<std::string_view, 15> kMembers{
        "model", "prompt", "ratio", "resolution", "negative_prompt", "seed",  "safety_checker", "images",
        "roles", "videos", "audio", "duration",   "external_refs",   "loras", "extras"};
    // Nested failures are placed (path and position) by the session.
    base::JsonDecodeSession session;
    const Json value = QV_TRY(base::read_record(body, kMembers, "struct GenerateRequest"));
    return base::form::read_members<GenerateRequest>(value);
}

// Builds the notes that tell the model which picture is which. Roles target, reference, reference
// give "Image 1 is the target image. Image 2 is reference image 1. Image 3 is reference image 2."
// Without any reference, and so for an empty list too, there is nothing to tell apart and the
// result is nullopt.
std::optional<std::string> describe_picture_roles(const std::vector<PictureRole>& roles) {
    if (std::find(roles.begin(), roles.end(), PictureRole::Reference) == roles.end()) return std::nullopt;
    std::string text;
    // Counts references separately from n, which counts all pictures, so the first reference is
    // number 1 even when it is the second picture.
    std::size_t reference = 0;
    for (std::size_t n = 1; n <= roles.size(); ++n) {
        if (!text.empty()) text += " ";
        if (roles[n - 1] == PictureRole::Reference) {
            text += "Image " + std::to_string(n) + " is reference image " + std::to_string(++reference) + ".";
        } else {
            text += "Image " + std::to_string(n) + " is the target image.";
        }
    }
    return text;
}

// Gives the converted values of the settings that were sent; settings left out are not filled in
// with their defaults. One unknown key or bad value refuses the whole request, for example with
// "Scale: must be one of: 2, 3, 4".
Result<std::map<std::string, nlohmann::json>> resolve_extras(const ImageModel& model, const GenerateRequest& request) {
    std::map<std::string, nlohmann::json> resolved;
    for (const auto& [key, value] : request.extras) {
        auto setting =
            std::find_if(model.extras.begin(), model.extras.end(), [&](const ExtraSetting& s) { return s.key == key; });
        if (setting == model.extras.end()) return refuse(model.label + " takes no setting called " + key);
        auto checked = check_extra_value(*setting, value);
        if (!checked) return refuse(setting->label + ": " + checked.error().message);
        resolved[key] = std::move(*checked);
    }
    return resolved;
}

// On success the pointer is never null and points at the looked-up model, not at a copy. The steps
// stop at the first refusal, and some lean on earlier ones, so their order matters.
Result<const ImageModel*> check_generate_request(const GenerateRequest& request) {
    // 1. Model.
    const ImageModel* found = QV_TRY(find_image_model(request.model));
    if (!found) return refuse("unknown image model: " + request.model);
    const ImageModel& model = *found;

    // 2. Prompt.
    const std::string_view prompt = base::trim_unicode_whitespace(request.prompt);
    if (model.mode == ImageMode::RemoveBackground || model.mode == ImageMode::Upscale) {
        if (!prompt.empty()) return refuse(model.label + " takes no prompt");
    } else if (prompt.empty()) {
        return refuse("prompt is required");
    }

    // 3. Roles.
    if (!request.roles.empty()) {
        if (model.mode != ImageMode::ImageToImage || model.max_images < 2)
            return refuse(model.label + " takes no roles for its pictures — only an edit of several pictures does");
        if (request.roles.size() != request.images.size()) return refuse("send one role for each picture");
        // Starts at the second picture, so a target can stand only in first place and two targets
        // cannot occur. A list made up of references alone is accepted.
        for (std::size_t i = 1; i < request.roles.size(); ++i)
            if (request.roles[i] == PictureRole::Target)
                return refuse("one target picture at most, and it is sent first");
    }

    // 4. Prompt length, with the notes that name each picture's role.
    std::size_t notes = 0;
    // The notes use up part of the prompt limit. Roles target and reference give 28 + 1 + 29 = 58
    // characters, and the 2 added make 60, so a limit of 5000 leaves 4940 for the prompt.
    if (auto described = describe_picture_roles(request.roles)) notes = base::char_count(*described) + 2;
    const std::size_t count = base::char_count(prompt);
    if (count + notes > model.max_prompt) {
        if (notes > 0) {
            // The sizes are unsigned, so subtracting notes longer than the limit would wrap to a
            // huge number; 0 is shown instead.
            const std::size_t room = model.max_prompt > notes ? model.max_prompt - notes : 0;
            return refuse("prompt must be at most " + std::to_string(room) + " characters — " + std::to_string(count) +
                          " here, with the " + std::to_string(notes) + " that say which picture is which");
        }
        return refuse("prompt must be at most " + std::to_string(model.max_prompt) + " characters");
    }

    // 5. Ratio and size.
    if (model.sizing == ImageSizing::KeepsEditedSize) {
        // Both members must still be in the body, as empty strings, because the field table marks
        // them Req.
        if (!request.ratio.empty() || !request.resolution.empty())
            return refuse(model.label + " keeps the size of the image it edits — it takes no ratio or size");
    } else if (model.sizing == ImageSizing::VendorSized) {
        if (!request.ratio.empty() || !request.resolution.empty())
            return refuse(model.label + " is sized by the vendor — it takes no ratio or size");
    } else {
        // Ratio and size are judged separately: a filled list demands one of its entries, and an
        // empty list demands an empty value. A model may thus take a size but no ratio, like
        // flux-3-t2v.
        if (!model.ratios.empty()) {
            if (std::find(model.ratios.begin(), model.ratios.end(), request.ratio) == model.ratios.end())
                return refuse("ratio must be one of: " + joined(model.ratios, ", "));
        } else if (!request.ratio.empty()) {
            return refuse(model.label + " takes no ratio — the vendor frames it");
        }
        if (!model.resolutions.empty()) {
            if (std::find(model.resolutions.begin(), model.resolutions.end(), request.resolution) ==
                model.resolutions.end())
                return refuse("resolution must be one of: " + joined(model.resolutions, ", "));
        } else if (!request.resolution.empty()) {
            return refuse(model.label + " takes no size — the vendor sizes it from the ratio");
        }
    }

    // 6. Pictures.
    if (!request.images.empty() && model.max_images == 0)
        return refuse(full_model_name(model) + " works from text alone — pick a variant that takes pictures");
    const ModeNeed need = picture_need(model.mode);
    // The minimum comes before the maximum, so one picture for a start and end frame gives the
    // hint to add two, and a third is refused by the next test.
    if (request.images.size() < need.min) return refuse(std::string(need.fewer));
    if (request.images.size() > model.max_images)
        return refuse(full_model_name(model) + " takes at most " + std::to_string(model.max_images) + " " +
                      (model.max_images == 1 ? "picture" : "pictures"));

    // 7. Video.
    if (!is_video_mode(model.mode)) {
        // duration is optional, so even a length of 0 counts as sent and is refused for a picture
        // model.
        if (!request.videos.empty() || !request.audio.empty() || request.duration)
            return refuse(model.label +
                          " makes a picture — it takes no video, sound or length. Switch to Videos for those.");
    } else if (!model.video) {
        // Has to come before the next branch, since check_video_request dereferences model.video.
        return refuse(model.label + " has no video settings in the registry");
    } else if (auto problem = check_video_request(model, request)) {
        return refuse(std::move(*problem));
    }

    // 8. Attachments.
    static const std::array<AttachmentKind, 3> kKinds{{
        {"image", {"data:image/png;base64", "data:image/jpg;base64", "data:image/jpeg;base64"}, "a PNG or JPEG"},
        {"video", {"data:video/mp4;base64", "data:video/quicktime;base64"}, "an MP4 or MOV"},
        {"audio",
         {"data:audio/mp3;base64", "data:audio/wav;base64", "data:audio/mpeg;base64", "data:audio/wave;base64",
          "data:audio/x-wav;base64"},
         "an MP3 or WAV"},
    }};
    // Runs parallel to kKinds: entry k of one belongs to entry k of the other, so both must keep
    // the order image, video, audio.
    const std::array<const std::vector<std::string>*, 3> lists{&request.images, &request.videos, &request.audio};
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        for (std::size_t i = 0; i < lists[k]->size(); ++i) {
            // Positions are reported from 1 and within their own kind, so the second picture is
            // "image 2" however many clips come along.
            if (auto problem = data_url_problem(kKinds[k], (*lists[k])[i]))
                return refuse(std::string(kKinds[k].word) + " " + std::to_string(i + 1) + " " + *problem);
        }
    }

    // 9. The screen for minors, on every render without a vendor filter.
    if (model.unscreened || (model.nsfw_toggle && !request.safety_checker)) {
        if (auto match = minor_word_in_prompt(request.prompt))
            return refuse("With the filter off, a prompt that suggests someone under 18 is refused (\u201c" + *match +
                          "\u201d). Turn the filter on, or change the prompt.");
    }

    // 10. Negative prompt.
    if (request.negative_prompt && !base::trim_unicode_whitespace(*request.negative_prompt).empty() && !model.negative)
        return refuse(model.label + " takes no negative prompt");

    // 11. Seed.
    if (request.seed && !model.seed) return refuse(model.label + " takes no seed");

    // 12. LoRAs.
    if (!request.loras.empty()) {
        // lora_base is the base model a LoRA has to fit, so a model without one cannot take any.
        if (!model.lora_base) return refuse(model.label + " takes no LoRA");
        if (request.loras.size() > 3) return refuse("at most 3 LoRAs on one render");
        for (const auto& pick : request.loras) {
            if (!lora_id_ok(pick.id)) return refuse("\u201c" + pick.id + "\u201d is not a LoRA id");
            // The negated form also refuses a NaN strength. Both ends are allowed, and
            // plain_decimal repeats the refused number in its shortest form.
            if (!(pick.strength >= 0.1f && pick.strength <= 1.0f))
                return refuse("a LoRA's strength is 0.1-1, not " + plain_decimal(pick.strength));
        }
    }

    // 13. Extra settings.
    QV_TRY(resolve_extras(model, request));
    return &model;
}

}  // namespace quorvane::server
