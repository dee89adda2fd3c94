// The desktop's held pictures: handles, the hold order, proxies, pictures
// kept alive by runs in flight, and the size headers.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "quorvane/desktop/pixels/pixel_sessions.hpp"

namespace quorvane::desktop::pixels {
namespace {

// The pixel buffer is exactly w * h * 4 bytes, the size of a packed RGBA picture. The width is
// widened to size_t first so that the product is not worked out in 32 bits.
px::Image picture(std::uint32_t w, std::uint32_t h) {
    px::PixelBytes bytes(std::size_t{w} * h * 4);
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats, and
    // neighbouring bytes differ.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    return std::move(px::Image::from_rgba8(w, h, std::move(bytes)).value());
}

TEST(PixelSessions, HoldsTheLastThreeUnderHandlesNeverReused) {
    PixelSessions sessions;
    // Handles count up from 1. The fourth hold exceeds the three places and pushes out the oldest
    // picture, handle 1.
    for (std::uint64_t want = 1; want <= 4; ++want) EXPECT_EQ(sessions.hold(picture(2, 2)), want);
    EXPECT_EQ(sessions.get(1), nullptr);
    for (std::uint64_t h : {2, 3, 4}) EXPECT_NE(sessions.get(h), nullptr);
    EXPECT_TRUE(sessions.release(3));
    // Releasing a handle a second time, or one that was not given out, reports false and changes
    // nothing.
    EXPECT_FALSE(sessions.release(3));
    EXPECT_FALSE(sessions.release(99));
    // A released handle leaves the order too: two more holds drop only handle 2.
    EXPECT_EQ(sessions.hold(picture(1, 1)), 5u);
    // Handles 2, 4 and 5 are held now, which is exactly three. Had 3 kept its place in the order,
    // 2 would already be gone.
    EXPECT_NE(sessions.get(2), nullptr);
    EXPECT_EQ(sessions.hold(picture(1, 1)), 6u);
    EXPECT_EQ(sessions.get(2), nullptr);
    EXPECT_NE(sessions.get(4), nullptr);
}

TEST(PixelSessions, HoldsFromManyThreadsGetDistinctHandles) {
    PixelSessions sessions;
    std::vector<std::uint64_t> handles(64);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. Each thread
        // writes its own eight slots, so the vector needs no lock.
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 8; ++i) handles[t * 8 + i] = sessions.hold(picture(1, 1));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::uint64_t>(handles.begin(), handles.end()).size(), 64u);
    // 64 different handles starting at 1, with 64 as the largest, leave no number skipped.
    EXPECT_EQ(*std::max_element(handles.begin(), handles.end()), 64u);
}

TEST(HeldPicture, ProxiesAreMadeOncePerEdgeAndARunKeepsItsPicture) {
    PixelSessions sessions;
    const auto handle = sessions.hold(picture(400, 300));
    auto held = sessions.get(handle);
    ASSERT_NE(held, nullptr);
    const auto first = held->filter("mosaic", {}, {0, 0, 40, 40}, 100);
    ASSERT_TRUE(first);
    // The larger side 400 is brought down to 100 and 300 to 75. The reply is 8 bytes followed by
    // 100 * 75 RGBA pixels, 30,008 bytes in all.
    EXPECT_EQ(first->size(), 8u + 100 * 75 * 4);
    EXPECT_EQ(held->proxy_count(), 1u);
    ASSERT_TRUE(held->filter("mosaic", {}, {0, 0, 40, 40}, 100));
    // The same edge uses the proxy already made; another edge, as below, adds a second.
    EXPECT_EQ(held->proxy_count(), 1u);
    ASSERT_TRUE(held->filter("mosaic", {}, {0, 0, 40, 40}, 200));
    EXPECT_EQ(held->proxy_count(), 2u);
    // An edge at or above the larger side works on the full picture, its area clamped.
    const auto full = held->filter("mosaic", {}, {390, 0, 40, 40}, 400);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 8u + 400 * 300 * 4);
    EXPECT_EQ(held->proxy_count(), 2u);
    // 390 + 40 reaches 430, past the width of 400. Without an edge the area is refused, although
    // the same area was clamped when an edge was given.
    EXPECT_EQ(held->filter("mosaic", {}, {390, 0, 40, 40}, std::nullopt).error().message,
              "the area Rect { x: 390, y: 0, w: 40, h: 40 } is not inside a 400\u00d7300 image");
    // Released while a run holds it: the run still has its picture.
    EXPECT_TRUE(sessions.release(handle));
    EXPECT_EQ(sessions.get(handle), nullptr);
    // release() takes the picture out of the sessions, but `held` still shares ownership, so the
    // filter can go on using its pixels.
    EXPECT_TRUE(held->filter("gaussian_blur", {{"blur_radius", 2}}, {10, 10, 20, 20}, std::nullopt));
}

TEST(ReadSizeHeader, WholeNumbersWithTheirTexts) {
    struct Case {
        std::optional<std::string> value;
        std::variant<std::uint32_t, std::string> want;
    };
    // Spaces and tabs around the number, one plus sign and leading zeros are accepted. 4294967295
    // is the largest 32-bit value, and one more is refused instead of wrapping to 0. A refusal
    // quotes the value untrimmed, as ' + ' shows. A line break or a non-ASCII byte gets the "not
    // text" message, while a tab does not.
    const Case cases[] = {
        {"640", 640u},
        {" 640 ", 640u},
        {"\t+640\t", 640u},
        {"000640", 640u},
        {"4294967295", 4294967295u},
        {"0", 0u},
        {"4294967296", "the x-width header is not a whole number: '4294967296'"},
        {"640px", "the x-width header is not a whole number: '640px'"},
        {"-1", "the x-width header is not a whole number: '-1'"},
        {"", "the x-width header is not a whole number: ''"},
        {" + ", "the x-width header is not a whole number: ' + '"},
        {"++1", "the x-width header is not a whole number: '++1'"},
        {"64\u00e9", "the x-width header is not text"},
        {"6\n4", "the x-width header is not text"},
        {std::nullopt, "pixels_hold needs the x-width header"},
    };
    for (const Case& c : cases) {
        // The view points into the string held by the case, which outlives the call. A missing
        // header is passed as an empty optional, which differs from an empty string.
        const auto got =
            read_size_header(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt, "x-width");
        if (std::holds_alternative<std::uint32_t>(c.want)) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, std::get<std::uint32_t>(c.want));
        } else {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().message, std::get<std::string>(c.want));
        }
    }
}

}  // namespace
}  // namespace quorvane::desktop::pixels
