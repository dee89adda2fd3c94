#include "literal_finder.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvane::agent_tools::detail {
namespace {

bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Bytes of source text from the most common on (letters as lower case);
// the ones not listed count as rare.
constexpr std::string_view kCommonFirst = " etaionsrlcd_u\nmp\t(f);h,=b*gx.v->y0k1w/\"{}2#[]&:48!|3+\\56'97<%qjz";

int commonness(unsigned char c, bool caseless) {
    if (caseless && is_ascii_letter(c)) c = static_cast<unsigned char>(c | 0x20);
    const auto at = kCommonFirst.find(static_cast<char>(c));
    if (at == std::string_view::npos) return 0;
    return static_cast<int>(kCommonFirst.size() - at);
}

#if defined(__x86_64__)
struct Probe {
    const char* literal;
    const char* fold;
    std::size_t size;
    std::size_t first;
    std::size_t second;
};

// Searches blocks from `p` while every load stays inside `n`; answers the
// match, or npos with `p` left where the blocks ended.
template <typename Verify>
__attribute__((target("avx2"))) std::size_t find_blocks_avx2(const Probe& probe, const char* data, std::size_t n,
                                                             std::size_t& p, const Verify& verify) {
    const std::size_t last_start = n - probe.size;
    const __m256i want1 = _mm256_set1_epi8(probe.literal[probe.first]);
    const __m256i want2 = _mm256_set1_epi8(probe.literal[probe.second]);
    const __m256i fold1 = _mm256_set1_epi8(probe.fold[probe.first]);
    const __m256i fold2 = _mm256_set1_epi8(probe.fold[probe.second]);
    for (; p + probe.second + 32 <= n; p += 32) {
        const __m256i a =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + probe.first)), fold1);
        const __m256i b =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + probe.second)), fold2);
        auto mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, want1), _mm256_cmpeq_epi8(b, want2))));
        while (mask) {
            const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
            if (at <= last_start && verify(data + at)) return at;
            mask &= mask - 1;
        }
    }
    return std::string_view::npos;
}

template <typename Verify>
std::size_t find_blocks_sse2(const Probe& probe, const char* data, std::size_t n, std::size_t& p,
                             const Verify& verify) {
    const std::size_t last_start = n - probe.size;
    const __m128i want1 = _mm_set1_epi8(probe.literal[probe.first]);
    const __m128i want2 = _mm_set1_epi8(probe.literal[probe.second]);
    const __m128i fold1 = _mm_set1_epi8(probe.fold[probe.first]);
    const __m128i fold2 = _mm_set1_epi8(probe.fold[probe.second]);
    for (; p + probe.second + 16 <= n; p += 16) {
        const __m128i a =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + probe.first)), fold1);
        const __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + probe.second)), fold2);
        auto mask = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want1), _mm_cmpeq_epi8(b, want2))));
        while (mask) {
            const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
            if (at <= last_start && verify(data + at)) return at;
            mask &= mask - 1;
        }
    }
    return std::string_view::npos;
}

__attribute__((target("avx2"))) bool holds_either_avx2(const char* data, std::size_t n, unsigned char a,
                                                       unsigned char b, std::size_t& p) {
    const __m256i va = _mm256_set1_epi8(static_cast<char>(a));
    const __m256i vb = _mm256_set1_epi8(static_cast<char>(b));
    for (; p + 32 <= n; p += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(block, va), _mm256_cmpeq_epi8(block, vb)))) {
            return true;
        }
    }
    return false;
}

__attribute__((target("avx2"))) std::size_t count_avx2(const char* data, std::size_t n, char byte, std::size_t& p) {
    const __m256i want = _mm256_set1_epi8(byte);
    std::size_t count = 0;
    for (; p + 32 <= n; p += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
        count += static_cast<std::size_t>(
            __builtin_popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, want)))));
    }
    return count;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

LiteralFinder::LiteralFinder(std::string_view literal, bool ascii_caseless)
    : literal_(literal), fold_(literal.size(), '\0'), caseless_(ascii_caseless) {
    if (caseless_) {
        for (std::size_t i = 0; i < literal_.size(); ++i) {
            const auto c = static_cast<unsigned char>(literal_[i]);
            if (!is_ascii_letter(c)) continue;
            literal_[i] = static_cast<char>(c | 0x20);
            fold_[i] = 0x20;
        }
    }
    // The rarest byte, then the rarest at another offset.
    int best = 1 << 30;
    for (std::size_t i = 0; i < literal_.size(); ++i) {
        const int score = commonness(static_cast<unsigned char>(literal_[i]), caseless_);
        if (score < best) best = score, first_ = i;
    }
    second_ = first_;
    best = 1 << 30;
    for (std::size_t i = 0; i < literal_.size(); ++i) {
        if (i == first_) continue;
        const int score = commonness(static_cast<unsigned char>(literal_[i]), caseless_);
        if (score < best) best = score, second_ = i;
    }
    if (second_ < first_) std::swap(first_, second_);
}

bool LiteralFinder::matches_at(const char* at) const {
    if (!caseless_) return std::memcmp(at, literal_.data(), literal_.size()) == 0;
    for (std::size_t i = 0; i < literal_.size(); ++i) {
        if (static_cast<char>(at[i] | fold_[i]) != literal_[i]) return false;
    }
    return true;
}

std::size_t LiteralFinder::find_scalar(std::string_view text, std::size_t from) const {
    const char* data = text.data();
    const char want1 = literal_[first_];
    const char fold1 = fold_[first_];
    for (std::size_t at = from; at + literal_.size() <= text.size(); ++at) {
        if (static_cast<char>(data[at + first_] | fold1) == want1 && matches_at(data + at)) return at;
    }
    return std::string_view::npos;
}

std::size_t LiteralFinder::find(std::string_view text, std::size_t from) const {
    if (text.size() < literal_.size() || from > text.size() - literal_.size()) return std::string_view::npos;
#if defined(__x86_64__)
    const Probe probe{literal_.data(), fold_.data(), literal_.size(), first_, second_};
    std::size_t p = from;
    const auto verify = [this](const char* at) { return matches_at(at); };
    const std::size_t found = kHasAvx2 ? find_blocks_avx2(probe, text.data(), text.size(), p, verify)
                                       : find_blocks_sse2(probe, text.data(), text.size(), p, verify);
    if (found != std::string_view::npos) return found;
    return find_scalar(text, p);
#else
    return find_scalar(text, from);
#endif
}

std::size_t count_byte(std::string_view text, char byte) {
    std::size_t p = 0;
    std::size_t count = 0;
#if defined(__x86_64__)
    if (kHasAvx2) count = count_avx2(text.data(), text.size(), byte, p);
#endif
    for (; p < text.size(); ++p) count += text[p] == byte;
    return count;
}

bool holds_either_byte(std::string_view text, unsigned char a, unsigned char b) {
    std::size_t p = 0;
#if defined(__x86_64__)
    if (kHasAvx2 && holds_either_avx2(text.data(), text.size(), a, b, p)) return true;
#endif
    const auto rest = text.substr(p);
    return std::memchr(rest.data(), a, rest.size()) != nullptr || std::memchr(rest.data(), b, rest.size()) != nullptr;
}

}  // namespace quorvane::agent_tools::detail
