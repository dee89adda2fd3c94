/*
 * Keeps pictures in memory under numeric handles, at most kMaxHeld at a time, and runs filters on
 * them at full size or on a cached reduced copy. The handle from hold() is what get() and
 * release() take; the map and the order list change together under held_mutex_, while each picture
 * guards its reduced copies with its own proxies_mutex_. Since get() shares ownership, a filter
 * that is still running keeps its picture alive when the entry is evicted or released meanwhile.
 * read_size_header() stands apart from the store and parses one numeric header strictly.
 */
#include "quorvane/desktop/pixels/pixel_sessions.hpp"

#include <algorithm>

namespace quorvane::desktop::pixels {

std::shared_ptr<const px::Image> HeldPicture::proxy(std::uint32_t edge) {
    // Held from the lookup to the end of the build: a second call for the same
    // new edge waits for the first build and then shares it.
    std::lock_guard lock(proxies_mutex_);
    // The slot is added empty and stays empty if the build throws, so the next call for that edge
    // builds again.
    auto& slot = proxies_[edge];
    if (!slot) slot = std::make_shared<const px::Image>(picture_.proxy(edge));
    return slot;
}

std::size_t HeldPicture::proxy_count() const {
    std::lock_guard lock(proxies_mutex_);
    return proxies_.size();
}

Result<std::vector<std::uint8_t>> HeldPicture::filter(std::string_view filter_id, const px::ControlValues& params,
                                                      const px::Rect& area, std::optional<std::uint32_t> proxy_edge) {
    std::shared_ptr<const px::Image> reduced;
    const px::Image* working = &picture_;
    px::Rect working_area = area;
    double scale = 1;
    if (proxy_edge && *proxy_edge != 0) {
        if (std::max(picture_.width(), picture_.height()) > *proxy_edge) {
            reduced = proxy(*proxy_edge);
            working = reduced.get();
        }
        // Taken from the two real widths, not from the edge: a 4000 wide picture whose reduced
        // copy is 1000 wide gives 0.25. A picture already within the edge keeps scale 1.
        scale = static_cast<double>(working->width()) / static_cast<double>(picture_.width());
        // Clamped into the working picture even when that is the full one.
        auto scaled = area.scaled(scale, working->width(), working->height());
        if (!scaled) return fail(Error::Kind::Other, "the area is outside the picture");
        working_area = *scaled;
    }
    auto filtered = px::apply_filter(filter_id, *working, working_area, params, scale);
    if (!filtered) return fail(Error::Kind::InvalidInput, filtered.error().message);
    return std::move(*filtered).into_sized_bytes();
}

std::uint64_t PixelSessions::hold(px::Image picture) {
    auto held = std::make_shared<HeldPicture>(std::move(picture));
    const std::uint64_t handle = next_handle_.fetch_add(1);
    // Declared outside the locked block, so these pictures are destroyed only after held_mutex_ is
    // free again.
    std::shared_ptr<HeldPicture> dropped[kMaxHeld + 1];
    std::size_t dropped_count = 0;
    {
        std::lock_guard lock(held_mutex_);
        // Evicts by age of insertion; get() does not refresh an entry. With kMaxHeld entries one
        // is dropped, and the new one brings the count back to kMaxHeld.
        while (order_.size() >= kMaxHeld) {
            auto it = held_.find(order_.front());
            if (it != held_.end()) {
                // Freed after the lock is let go: a picture can be tens of megabytes.
                if (dropped_count < std::size(dropped)) dropped[dropped_count++] = std::move(it->second);
                held_.erase(it);
            }
            order_.pop_front();
        }
        held_[handle] = std::move(held);
        order_.push_back(handle);
    }
    return handle;
}

std::shared_ptr<HeldPicture> PixelSessions::get(std::uint64_t handle) const {
    std::lock_guard lock(held_mutex_);
    auto it = held_.find(handle);
    return it == held_.end() ? nullptr : it->second;
}

bool PixelSessions::release(std::uint64_t handle) {
    // Declared before the lock on purpose: locals die in reverse order, so the mutex is unlocked
    // before the picture can be freed.
    std::shared_ptr<HeldPicture> released;
    std::lock_guard lock(held_mutex_);
    std::erase(order_, handle);
    auto it = held_.find(handle);
    if (it == held_.end()) return false;
    released = std::move(it->second);
    held_.erase(it);
    return true;
}

Result<std::uint32_t> read_size_header(std::optional<std::string_view> value, std::string_view name) {
    if (!value) return fail(Error::Kind::Other, "pixels_hold needs the " + std::string(name) + " header");
    const std::string_view raw = *value;
    for (const char ch : raw) {
        // Checked before anything else, so the text that refused() quotes holds nothing but tabs
        // and printable ASCII.
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7e))
            return fail(Error::Kind::Other, "the " + std::string(name) + " header is not text");
    }
    const auto refused = [&] {
        return fail(Error::Kind::Other,
                    "the " + std::string(name) + " header is not a whole number: '" + std::string(raw) + "'");
    };
    std::string_view text = raw;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return refused();
    std::uint64_t number = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return refused();
        number = number * 10 + static_cast<std::uint64_t>(ch - '0');
        // Tested after each digit, so the next multiplication starts from at most 4294967295 and
        // cannot overflow 64 bits. "4294967295" passes, "4294967296" is refused at its last digit.
        if (number > 0xFFFFFFFFull) return refused();
    }
    return static_cast<std::uint32_t>(number);
}

}  // namespace quorvane::desktop::pixels
