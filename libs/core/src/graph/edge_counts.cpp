#include "graph/edge_counts.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <unordered_map>  // std::__detail::_Prime_rehash_policy, the map's growth policy
#include <utility>

namespace quorvane::core::detail {

std::size_t EdgeKeyHash::operator()(const EdgeKey& key) const noexcept {
    std::size_t h = std::hash<std::int64_t>()(key.source);
    h = h * 1000003u ^ std::hash<std::int64_t>()(key.target);
    h = h * 1000003u ^ key.kind;
    return h * 2u + (key.by_file ? 1u : 0u);
}

namespace {

// ---- counting ----

// The distinct keys in the order first seen, with their hash codes.
struct Distinct {
    std::vector<EdgeCount> counts;
    std::vector<std::size_t> codes;
};

// Open addressing with linear probing; never more than two thirds full.
class FlatCounter {
public:
    explicit FlatCounter(std::size_t rows)
        : slots_(std::bit_ceil(std::max<std::size_t>(rows + rows / 2, 16))),
          shift_(64 - std::countr_zero(slots_.size())) {}

    std::size_t home(std::size_t code) const {
        // The codes differ mostly in their low bits: spread them over the high ones.
        return static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void prefetch(std::size_t code) const { __builtin_prefetch(&slots_[home(code)]); }

    void add(const EdgeKey& key, std::size_t code, Distinct& distinct) {
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(code);
        for (std::size_t i = home(code);; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.entry == 0) {
                distinct.counts.push_back(EdgeCount{key, 1});
                distinct.codes.push_back(code);
                slot = Slot{tag, static_cast<std::uint32_t>(distinct.counts.size())};
                return;
            }
            if (slot.tag == tag && distinct.counts[slot.entry - 1].key == key) {
                ++distinct.counts[slot.entry - 1].count;
                return;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t tag = 0;    // the hash code's low half: most misses end here
        std::uint32_t entry = 0;  // position in the distinct keys + 1; 0 for a free slot
    };

    std::vector<Slot> slots_;
    int shift_;
};

Distinct count_distinct(std::span<const EdgeKey> rows) {
    std::vector<std::size_t> codes(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) codes[i] = EdgeKeyHash()(rows[i]);
    FlatCounter table(rows.size());
    Distinct distinct;
    distinct.counts.reserve(rows.size());
    distinct.codes.reserve(rows.size());
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + kAhead < rows.size()) table.prefetch(codes[i + kAhead]);
        table.add(rows[i], codes[i], distinct);
    }
    return distinct;
}

// ---- the map's order ----

constexpr std::uint32_t kNone = UINT32_MAX;
constexpr std::uint32_t kHead = UINT32_MAX - 1;  // the place before the first entry

// std::unordered_map's layout for unique keys, on arrays of entry positions:
// one singly linked list of every entry, each bucket pointing at the entry
// just before its own run (kHead when the run starts the list). Inserting
// puts a key at the front of its bucket's run, or at the front of the list
// when the bucket is empty; growing relinks the list front to back into the
// new buckets the same way; the bucket counts come from libstdc++'s own
// growth policy, as the map's do.
class MapLayout {
public:
    explicit MapLayout(const std::vector<std::size_t>& codes) : codes_(codes), next_(codes.size(), kNone) {}

    void insert(std::uint32_t entry) {
        const auto grow = policy_._M_need_rehash(buckets_.size(), entry, 1);
        if (grow.first) rehash(grow.second);
        link(entry);
    }

    template <typename Visit>
    void for_each(Visit visit) const {
        for (std::uint32_t at = head_; at != kNone; at = next_[at]) visit(at);
    }

private:
    std::uint32_t& after(std::uint32_t before) { return before == kHead ? head_ : next_[before]; }

    void link(std::uint32_t entry) {
        const std::size_t bucket = codes_[entry] % buckets_.size();
        if (buckets_[bucket] != kNone) {
            std::uint32_t& slot = after(buckets_[bucket]);
            next_[entry] = slot;
            slot = entry;
            return;
        }
        next_[entry] = head_;
        head_ = entry;
        if (next_[entry] != kNone) buckets_[codes_[next_[entry]] % buckets_.size()] = entry;
        buckets_[bucket] = kHead;
    }

    void rehash(std::size_t count) {
        std::vector<std::uint32_t> buckets(count, kNone);
        std::uint32_t at = head_;
        head_ = kNone;
        std::size_t head_bucket = 0;
        while (at != kNone) {
            const std::uint32_t following = next_[at];
            const std::size_t bucket = codes_[at] % count;
            if (buckets[bucket] == kNone) {
                next_[at] = head_;
                head_ = at;
                buckets[bucket] = kHead;
                if (next_[at] != kNone) buckets[head_bucket] = at;
                head_bucket = bucket;
            } else {
                std::uint32_t& slot = after(buckets[bucket]);
                next_[at] = slot;
                slot = at;
            }
            at = following;
        }
        buckets_ = std::move(buckets);
    }

    const std::vector<std::size_t>& codes_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint32_t> buckets_ = std::vector<std::uint32_t>(1, kNone);  // a new map has one bucket
    std::uint32_t head_ = kNone;
    std::__detail::_Prime_rehash_policy policy_;
};

}  // namespace

std::vector<EdgeCount> count_edges(std::span<const EdgeKey> rows) {
    const Distinct distinct = count_distinct(rows);
    MapLayout layout(distinct.codes);
    for (std::size_t i = 0; i < distinct.codes.size(); ++i) layout.insert(static_cast<std::uint32_t>(i));

    // A stable counting sort, largest count first: no count exceeds the
    // number of rows, so the tally has at most that many places.
    std::uint64_t largest = 0;
    for (const auto& entry : distinct.counts) largest = std::max(largest, entry.count);
    std::vector<std::size_t> place(static_cast<std::size_t>(largest) + 2, 0);
    for (const auto& entry : distinct.counts) ++place[static_cast<std::size_t>(largest - entry.count) + 1];
    for (std::size_t i = 1; i < place.size(); ++i) place[i] += place[i - 1];
    std::vector<EdgeCount> listed(distinct.counts.size());
    layout.for_each([&](std::uint32_t entry) {
        const EdgeCount& counted = distinct.counts[entry];
        listed[place[static_cast<std::size_t>(largest - counted.count)]++] = counted;
    });
    return listed;
}

}  // namespace quorvane::core::detail
