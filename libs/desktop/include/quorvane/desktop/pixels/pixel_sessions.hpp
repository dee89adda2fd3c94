#pragma once
// The pictures the page's media editor holds in the desktop process: sent
// once, addressed by handle, filtered at full size or on a reduced copy (a
// proxy, made once per edge and kept) for previews.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/pixels/image.hpp"
#include "quorvane/pixels/filter_table.hpp"

namespace quorvane::desktop::pixels {

namespace px = ::quorvane::pixels;

// One held picture, shared between the table and the filter runs in flight;
// never changed after it is held.
class HeldPicture {
public:
    explicit HeldPicture(px::Image picture) : picture_(std::move(picture)) {}

    const px::Image& picture() const { return picture_; }

    // Runs `filter` over `area` (in pixels of the full picture) and gives
    // Image::into_sized_bytes of the result, or the failure text. With a
    // proxy edge (not 0) below the picture's larger side, works on the
    // reduced copy for that edge, the area and the lengths among the
    // controls scaled to it.
    Result<std::vector<std::uint8_t>> filter(std::string_view filter_id, const px::ControlValues& params,
                                             const px::Rect& area, std::optional<std::uint32_t> proxy_edge);

    std::size_t proxy_count() const;

private:
    // The proxy for `edge`, built under the lock the first time it is asked for.
    std::shared_ptr<const px::Image> proxy(std::uint32_t edge);

    const px::Image picture_;
    mutable std::mutex proxies_mutex_;  // the "proxies lock"
    std::map<std::uint32_t, std::shared_ptr<const px::Image>> proxies_;
};

class PixelSessions {
public:
    static constexpr std::size_t kMaxHeld = 3;

    // Stores the picture under the next handle (1, 2, 3, …, never reused),
    // dropping the oldest held pictures beyond the last three.
    std::uint64_t hold(px::Image picture);
    std::shared_ptr<HeldPicture> get(std::uint64_t handle) const;
    // True when a picture was held under the handle.
    bool release(std::uint64_t handle);

private:
    std::atomic<std::uint64_t> next_handle_{1};
    mutable std::mutex held_mutex_;  // the "held lock"; never held with a proxies lock
    std::unordered_map<std::uint64_t, std::shared_ptr<HeldPicture>> held_;
    std::deque<std::uint64_t> order_;  // oldest first
};

// The size header `name` ("x-width", "x-height") as a whole number from 0 to
// 4294967295: spaces and tabs around it allowed, one leading plus sign,
// leading zeros; the failure is the text for the page.
Result<std::uint32_t> read_size_header(std::optional<std::string_view> value, std::string_view name);

}  // namespace quorvane::desktop::pixels
