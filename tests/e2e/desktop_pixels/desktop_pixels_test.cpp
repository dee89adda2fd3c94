// The pixel commands of the desktop end to end: pictures held under handles,
// filtered at full size or as previews, released, and patches healed, through
// quorvane_desktop_call with HOME and the user folders in a temporary folder.
// Task calls answer in any order, so each call waits for its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call_session.hpp"

namespace {

using qv_desktop_call_e2e::Bytes;
using qv_desktop_call_e2e::json;
namespace base = quorvane::base;

// Starts the session for every test and wraps each command in a helper. Apart from bytes_of and
// u32_at, the helpers return the whole answer, so a test can look at ok, error or bytes_b64 as it
// needs.
class DesktopPixels : public qv_desktop_call_e2e::DesktopCallSession {
protected:
    void SetUp() override {
        // This override replaces the base's own SetUp, so that has to be called by hand, and
        // before start().
        DesktopCallSession::SetUp();
        start();
    }

    // The size is sent as claimed and never checked against the pixels here, which lets a test
    // send a body that doesn't match.
    json hold(std::uint32_t w, std::uint32_t h, const Bytes& pixels) {
        return hold_with({{"x-width", std::to_string(w)}, {"x-height", std::to_string(h)}}, pixels);
    }
    // Takes the headers as they are, for the cases where one is missing or malformed.
    json hold_with(json headers, const Bytes& pixels) {
        return ask(
            {{"cmd", "pixels_hold"}, {"body_b64", base::base64_encode(pixels)}, {"headers", std::move(headers)}});
    }
    // The body is dest, source and cover one after another: 4 + 4 + 1 = 9 bytes for each pixel.
    json heal(std::uint32_t w, std::uint32_t h, const Bytes& body) {
        return ask({{"cmd", "pixels_heal"},
                    {"body_b64", base::base64_encode(body)},
                    {"headers", {{"x-width", std::to_string(w)}, {"x-height", std::to_string(h)}}}});
    }
    // The area may be an array of four numbers or an object with x, y, w and h; both forms are
    // passed on untouched.
    json filter(std::uint64_t handle, const std::string& id, json area, json params = json::object(),
                json proxy_edge = nullptr) {
        json args = {{"handle", handle}, {"filter", id}, {"params", std::move(params)}, {"area", std::move(area)}};
        // Null leaves the argument out altogether, while 0 is sent, so the two cases can be
        // compared.
        if (!proxy_edge.is_null()) args["proxyEdge"] = std::move(proxy_edge);
        return ask({{"cmd", "pixels_filter"}, {"args", std::move(args)}});
    }
    json release(std::uint64_t handle) { return ask({{"cmd", "pixels_release"}, {"args", {{"handle", handle}}}}); }

    // An answer without bytes is recorded as a failure, with the start of its text, and gives an
    // empty result. The test goes on, so callers that index into the bytes check the size first
    // where it matters.
    static Bytes bytes_of(const json& answer) {
        EXPECT_TRUE(answer.contains("bytes_b64")) << answer.dump().substr(0, 300);
        if (!answer.contains("bytes_b64")) return {};
        auto decoded = base::base64_decode(answer.at("bytes_b64").get<std::string>());
        EXPECT_TRUE(decoded);
        return decoded ? Bytes(decoded->begin(), decoded->end()) : Bytes{};
    }
    // Reads four bytes, lowest first. The top byte is widened before its shift because 24 places
    // could otherwise reach the sign bit of an int. The caller must make sure that i + 3 is inside
    // b.
    static std::uint32_t u32_at(const Bytes& b, std::size_t i) {
        return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (static_cast<std::uint32_t>(b[i + 3]) << 24);
    }
};

// Neighbouring pixels differ in every row and column, so a blur has something to change. Values
// wrap at 256 (row 63 gives 315, stored as 59) and alpha is 255 throughout.
Bytes gradient(std::uint32_t w, std::uint32_t h) {
    Bytes b(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        b[i * 4] = static_cast<std::uint8_t>(i % w * 3), b[i * 4 + 1] = static_cast<std::uint8_t>(i / w * 5);
        b[i * 4 + 2] = static_cast<std::uint8_t>(i * 7), b[i * 4 + 3] = 255;
    }
    return b;
}

TEST_F(DesktopPixels, HandlesCountOnlyStoredPicturesAndTheFourthHoldDropsTheFirst) {
    EXPECT_EQ(hold(3, 2, Bytes(20)).at("error"), "3\u00d72 RGBA is 24 bytes, not 20");
    // The refused picture used up request id 1 but no handle, so this answer has id 2 and handle
    // 1.
    EXPECT_EQ(hold(3, 2, Bytes(24)).dump(), R"({"id":2,"ok":{"handle":1,"width":3,"height":2}})");
    EXPECT_EQ(hold(1, 1, Bytes(4)).at("ok").at("handle"), 2);
    EXPECT_EQ(hold(1, 1, Bytes(4)).at("ok").at("handle"), 3);
    EXPECT_EQ(hold(1, 1, Bytes(4)).at("ok").at("handle"), 4);
    // Three pictures are held at a time, so the fourth pushed out the oldest; handle 2 still works
    // below.
    EXPECT_EQ(filter(1, "mosaic", {0, 0, 1, 1}).at("error"), "no picture is held under 1 \u2014 hold it again");
    // The answer is the width and the height as four bytes each, lowest first, followed by the
    // pixels: 1, 1 and one pixel of zeros.
    EXPECT_EQ(filter(2, "mosaic", {0, 0, 1, 1}).at("bytes_b64"),
              base::base64_encode(Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(release(4).at("ok"), true);
    // A second release of the same handle and a handle never given out both answer false and are
    // not errors.
    EXPECT_EQ(release(4).at("ok"), false);
    EXPECT_EQ(release(99).at("ok"), false);
    EXPECT_EQ(filter(4, "mosaic", {0, 0, 1, 1}).at("error"), "no picture is held under 4 \u2014 hold it again");
}

TEST_F(DesktopPixels, SizeHeadersAndBodies) {
    // 640 * 1 * 4 bytes, which fits the good headers exactly, so any refusal below is about the
    // header's text and not the size.
    const Bytes row(640 * 4, 9);
    EXPECT_EQ(hold_with({{"x-width", " 640 "}, {"x-height", "1"}}, row).at("ok").at("width"), 640);
    EXPECT_EQ(hold_with({{"x-width", "+640"}, {"x-height", "001"}}, row).at("ok").at("width"), 640);
    // 4294967296 is 2^32, one more than the width can hold. In " + 1" the sign stands apart from
    // its digit, unlike the accepted "+640".
    for (const std::string bad : {"640px", "-1", "4294967296", "", " + 1"}) {
        EXPECT_EQ(hold_with({{"x-width", bad}, {"x-height", "1"}}, row).at("error"),
                  "the x-width header is not a whole number: '" + bad + "'");
    }
    EXPECT_EQ(hold_with({{"x-width", "1"}}, row).at("error"), "pixels_hold needs the x-height header");
    EXPECT_EQ(ask({{"cmd", "pixels_heal"}, {"body_b64", "AAAA"}, {"headers", {{"x-width", "2"}}}}).at("error"),
              "pixels_hold needs the x-height header");
    // Four pixels at 9 bytes each make 36.
    EXPECT_EQ(heal(2, 2, Bytes(35)).at("error"), "2\u00d72 dest \u2016 source \u2016 cover is 36 bytes, not 35");
    // An empty body matches 0 * 2 * 9 = 0 bytes, so the size check alone would let this through;
    // the zero side needs its own refusal.
    EXPECT_EQ(heal(0, 2, Bytes(0)).at("error"), "an image needs a width and a height above 0");
    // The byte count is greater than 2^64, so the product has to be worked out in more than 64
    // bits for the text to show it unwrapped.
    EXPECT_EQ(heal(4294967295u, 4294967295u, Bytes(9)).at("error"),
              "4294967295\u00d74294967295 dest \u2016 source \u2016 cover is 166020696586076553225 bytes, not 9");
    EXPECT_EQ(
        ask({{"cmd", "pixels_hold"}, {"args", json::object()}, {"headers", {{"x-width", "1"}, {"x-height", "1"}}}})
            .at("error"),
        "pixels_hold takes the pixels as a raw body (a Uint8Array), not JSON");
    EXPECT_EQ(
        ask({{"cmd", "pixels_heal"}, {"args", json::object()}, {"headers", {{"x-width", "1"}, {"x-height", "1"}}}})
            .at("error"),
        "pixels_heal takes dest \u2016 source \u2016 cover as a raw body (a Uint8Array), not JSON");
}

TEST_F(DesktopPixels, FiltersWorkOnTheHeldPictureOrItsProxy) {
    const Bytes picture = gradient(64, 64);
    const auto handle = hold(64, 64, picture).at("ok").at("handle").get<std::uint64_t>();
    const Bytes out = bytes_of(filter(handle, "gaussian_blur", {{"x", 16}, {"y", 8}, {"w", 32}, {"h", 40}}));
    // Eight bytes of width and height, then the whole picture and not just the filtered area. The
    // check is fatal because the loops below index into out.
    ASSERT_EQ(out.size(), 8u + 64 * 64 * 4);
    EXPECT_EQ(u32_at(out, 0), 64u);
    EXPECT_EQ(u32_at(out, 4), 64u);
    int changed = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // The area covers columns 16 to 47 and rows 8 to 47; its far edges are not part of it.
            const bool inside = x >= 16 && x < 48 && y >= 8 && y < 48;
            for (int c = 0; c < 4; ++c) {
                const std::size_t i = (std::size_t{y} * 64 + x) * 4 + c;
                if (!inside) {
                    // Outside the area every byte must be as it was; the check stops at the first
                    // difference instead of reporting thousands.
                    ASSERT_EQ(out[8 + i], picture[i]) << x << "," << y;
                }
                changed += inside && out[8 + i] != picture[i];
            }
        }
    }
    // The area has 32 * 40 = 1280 pixels, or 5120 bytes, so this asks for a real change and not a
    // few stray bytes.
    EXPECT_GT(changed, 1000);
    // The area as an array; proxyEdge 0 is the same as none.
    EXPECT_EQ(bytes_of(filter(handle, "mosaic", {0, 0, 10, 10}, {{"mosaic_cell", 4}}, 0)),
              bytes_of(filter(handle, "mosaic", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}, {{"mosaic_cell", 4}})));
    // Without a proxy an area past the edge is refused; with an edge at or
    // above the larger side it is clamped into the picture.
    EXPECT_EQ(filter(handle, "mosaic", {60, 0, 10, 10}).at("error"),
              "the area Rect { x: 60, y: 0, w: 10, h: 10 } is not inside a 64\u00d764 image");
    // An edge of 64 is no smaller than the picture, so nothing is reduced and the width stays 64.
    EXPECT_EQ(u32_at(bytes_of(filter(handle, "mosaic", {60, 0, 10, 10}, json::object(), 64)), 0), 64u);
    // Refusals of the library and of the arguments come back as their texts.
    EXPECT_EQ(filter(handle, "Gaussian_Blur", {0, 0, 1, 1}).at("error"), "there is no filter called 'Gaussian_Blur'");
    EXPECT_EQ(
        filter(handle, "unsharp_mask", {0, 0, 1, 1}, {{"radius", 1}}).at("error"),
        "'radius' is not a control of Unsharp Mask, which takes sharpen_amount, sharpen_radius, sharpen_threshold");
    EXPECT_EQ(filter(handle, "mosaic", {0, 0, 1, 1}, json::array()).at("error"),
              "invalid args `params` for command `pixels_filter`: invalid type: sequence, expected a map");
    EXPECT_EQ(filter(handle, "mosaic", {0, 0, 1, 1}, {{"mosaic_cell", "big"}}).at("error"),
              "invalid args `params` for command `pixels_filter`: invalid type: string \"big\", expected f64");
}

TEST_F(DesktopPixels, APreviewWorksOnAReducedCopy) {
    const auto handle = hold(4000, 3000, gradient(4000, 3000)).at("ok").at("handle").get<std::uint64_t>();
    // The same preview is asked for twice, and the second must come out at the same size as the
    // first.
    for (int round = 0; round < 2; ++round) {
        const Bytes out = bytes_of(filter(handle, "gaussian_blur", {100, 100, 2000, 1000}, {{"blur_radius", 8}}, 1000));
        // The longer side, 4000, comes down to 1000, a quarter, so 3000 becomes 750.
        ASSERT_EQ(out.size(), 8u + 1000 * 750 * 4);
        EXPECT_EQ(u32_at(out, 0), 1000u);
        EXPECT_EQ(u32_at(out, 4), 750u);
    }
    // A different edge on the same handle must give its own size, 4000 / 8 by 3000 / 8, and not
    // the copy of 1000 used before.
    const Bytes other = bytes_of(filter(handle, "mosaic", {0, 0, 40, 40}, json::object(), 500));
    EXPECT_EQ(u32_at(other, 0), 500u);
    EXPECT_EQ(u32_at(other, 4), 375u);
}

TEST_F(DesktopPixels, HealReturnsThePatch) {
    const std::uint32_t w = 6, h = 5;
    const std::size_t n = std::size_t{w} * h;
    Bytes dest(n * 4), source(n * 4), cover(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // The green byte of dest and the blue byte of source carry the pixel's number, so a patch
        // read from the wrong place shows up as a wrong colour.
        dest[i * 4] = 200, dest[i * 4 + 1] = static_cast<std::uint8_t>(i), dest[i * 4 + 2] = 7, dest[i * 4 + 3] = 255;
        source[i * 4] = 10, source[i * 4 + 1] = 20, source[i * 4 + 2] = static_cast<std::uint8_t>(i * 3),
                   source[i * 4 + 3] = 255;
    }
    const auto body = [&](const Bytes& d, const Bytes& s, const Bytes& c) {
        Bytes all(d);
        all.insert(all.end(), s.begin(), s.end());
        all.insert(all.end(), c.begin(), c.end());
        return all;
    };
    // With nothing covered the patch is all zeros, in colour as well as alpha.
    EXPECT_EQ(bytes_of(heal(w, h, body(dest, source, cover))), Bytes(n * 4, 0));

    // Covers two neighbouring pixels in row 2, numbers 14 and 15, well inside the picture, and
    // only partly: 150 of 255.
    cover[2 * w + 2] = cover[2 * w + 3] = 150;
    // Healing a picture with itself leaves no difference to even out, so the covered pixels must
    // keep the source's exact colours, with the cover as their alpha.
    const Bytes same = bytes_of(heal(w, h, body(source, source, cover)));
    for (const std::size_t i : {2 * w + 2, 2 * w + 3}) {
        EXPECT_EQ((Bytes(same.begin() + i * 4, same.begin() + i * 4 + 4)),
                  (Bytes{source[i * 4], source[i * 4 + 1], source[i * 4 + 2], 150}));
    }
    const Bytes healed = bytes_of(heal(w, h, body(dest, source, cover)));
    const std::size_t left = 2 * w + 1;  // directly left of the cover
    // Next to the cover the patch carries dest's own colour under an alpha of 0, whereas the far
    // corner checked below is zero in all four bytes.
    EXPECT_EQ((Bytes(healed.begin() + left * 4, healed.begin() + left * 4 + 4)),
              (Bytes{dest[left * 4], dest[left * 4 + 1], dest[left * 4 + 2], 0}));
    EXPECT_EQ((Bytes(healed.begin(), healed.begin() + 4)), (Bytes{0, 0, 0, 0}));
}

}  // namespace
