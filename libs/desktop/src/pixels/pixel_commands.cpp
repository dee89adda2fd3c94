/*
 * Connects the page's picture commands to the pixel library: a picture is held under a handle,
 * filtered by that handle any number of times and then released, while healing takes all its
 * pixels in one call and holds nothing. Each body checks headers, arguments and lengths first and
 * then runs the pixel work through run_blocking, off the task threads. Held pictures live in
 * PixelSessions, the state that hold, filter and release share.
 */
#include "quorvane/desktop/pixels/pixel_commands.hpp"

#include <span>

#include "quorvane/base/json_members.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/pixels/heal.hpp"

namespace quorvane::desktop::pixels {

namespace {

// "\u00d7" is the multiplication sign and "\u2016" the double bar the page's texts use.
std::string times(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "\u00d7" + std::to_string(h); }

// The standard library has no to_string for 128-bit integers. Digits are taken from the right and
// put in front; the do loop runs once even for 0, which gives "0" rather than an empty text.
std::string decimal(unsigned __int128 v) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

// Width is read first, so when both headers are bad the error names x-width. Zero is not refused
// here; heal tests for it itself.
Result<Size> size_headers(const NativeCall& call) {
    const std::uint32_t width = QV_TRY(read_size_header(call.headers.get("x-width"), "x-width"));
    const std::uint32_t height = QV_TRY(read_size_header(call.headers.get("x-height"), "x-height"));
    return Size{width, height};
}

// The control values: an object of numbers, as the page sends them.
Result<px::ControlValues> control_values(const Json& params) {
    const auto refused = [](const Json& value, std::string_view expected) {
        return fail(Error::Kind::Other, "invalid args `params` for command `pixels_filter`: invalid type: " +
                                            base::describe_json(value) + ", expected " + std::string(expected));
    };
    // The first value that does not fit ends the call, so the filter never runs with part of its
    // controls.
    if (!params.is_object()) return refused(params, "a map");
    px::ControlValues values;
    for (const auto& [name, value] : params.items()) {
        if (!value.is_number()) return refused(value, "f64");
        values[name] = value.get<double>();
    }
    return values;
}

// Answers with the handle that later filter and release calls must name, along with the size as it
// was read from the headers.
CommandOutcome hold(CommandHost& host, PixelSessions& sessions, const NativeCall& call) {
    const Size size = QV_TRY(size_headers(call));
    const Bytes* body = call.payload.bytes();
    if (body == nullptr)
        return fail(Error::Kind::Other, "pixels_hold takes the pixels as a raw body (a Uint8Array), not JSON");
    auto made = host.runtime().run_blocking(
        [&] { return px::Image::from_rgba8(size.width, size.height, px::PixelBytes(body->begin(), body->end())); });
    // Two results are nested here: the outer one says whether the task ran, the inner one whether
    // the bytes and the size made an image. The inner one may only be looked at once the outer is
    // known to be good.
    if (!made) return fail(Error::Kind::Other, "pixels_hold failed: " + made.error().message);
    if (!*made) return fail(Error::Kind::Other, made->error().message);
    const std::uint64_t handle = sessions.hold(std::move(**made));
    Json reply = Json::object();
    reply["handle"] = handle;
    reply["width"] = size.width;
    reply["height"] = size.height;
    return json_answer(std::move(reply));
}

CommandOutcome heal(CommandHost& host, const NativeCall& call) {
    const Size size = QV_TRY(size_headers(call));
    const Bytes* body = call.payload.bytes();
    if (body == nullptr) {
        return fail(Error::Kind::Other,
                    "pixels_heal takes dest \u2016 source \u2016 cover as a raw body (a Uint8Array), not JSON");
    }
    // Widened before multiplying. Nine bytes for each pixel of two sides near 2^32 exceed 64 bits,
    // and a wrapped product could equal the length of a small body.
    const unsigned __int128 pixels = static_cast<unsigned __int128>(size.width) * size.height;
    if (pixels == 0) return fail(Error::Kind::Other, "an image needs a width and a height above 0");
    // Taken in 128 bits: two large sides never wrap into a length a short body matches.
    if (body->size() != pixels * 9) {
        return fail(Error::Kind::Other, times(size.width, size.height) + " dest \u2016 source \u2016 cover is " +
                                            decimal(pixels * 9) + " bytes, not " + std::to_string(body->size()));
    }
    auto healed = host.runtime().run_blocking([&] {
        const std::span<const std::uint8_t> all(*body);
        // Cannot lose bits: the body holds exactly nine times this many bytes, so the count fits
        // in size_t.
        const auto n = static_cast<std::size_t>(pixels);
        // The body is dest and source at 4 bytes a pixel, then cover at 1. For 2 by 3 pixels that
        // is 54 bytes: dest from 0, source from 24 and cover from 48. The spans point into the
        // call's body without copying, and the length check above is what keeps them inside it.
        return px::heal(size.width, size.height, all.subspan(0, 4 * n), all.subspan(4 * n, 4 * n),
                        all.subspan(8 * n, n));
    });
    if (!healed) return fail(Error::Kind::Other, "pixels_heal failed: " + healed.error().message);
    return bytes_answer(std::move(*healed));
}

// Control values are checked before the handle is looked up, so bad arguments are reported even
// when the picture is gone.
CommandOutcome filter(CommandHost& host, PixelSessions& sessions, const PixelsFilterArgs& args) {
    const px::ControlValues params = QV_TRY(control_values(args.params));
    auto held = sessions.get(args.handle);
    if (!held)
        return fail(Error::Kind::Other,
                    "no picture is held under " + std::to_string(args.handle) + " \u2014 hold it again");
    const px::Rect area{args.area.x, args.area.y, args.area.w, args.area.h};
    // The reference keeps the picture (and its proxy) alive for the whole run,
    // even when it is released or pushed out meanwhile.
    auto filtered = host.runtime().run_blocking(
        [held, &args, &params, area] { return held->filter(args.filter, params, area, args.proxy_edge); });
    // Gives up this function's share of the picture before the answer is built, so a picture
    // released meanwhile is not kept by it any longer.
    held.reset();
    if (!filtered) return fail(Error::Kind::Other, "pixels_filter failed: " + filtered.error().message);
    if (!*filtered) return std::unexpected(filtered->error());
    return bytes_answer(std::move(**filtered));
}

}  // namespace

// The signatures of these functions are what the command table expects; release needs no pixel
// work, so it answers directly with what the sessions report.
void plug_pixel_commands(CommandBodies& bodies) {
    bodies.pixels_hold = hold;
    bodies.pixels_heal = heal;
    bodies.pixels_filter = filter;
    bodies.pixels_release = [](PixelSessions& sessions, std::uint64_t handle) {
        return json_answer(Json(sessions.release(handle)));
    };
}

}  // namespace quorvane::desktop::pixels
