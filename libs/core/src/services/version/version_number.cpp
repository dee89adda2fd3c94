/*
 * Orders versions and works out the next one. Comparison takes the three numbers first and the
 * pre-release text only on a tie, while build text has no say. A bump runs in two steps: bump_base
 * picks the version to start from, out of the last release tag and the text in the manifest, and
 * bump_version raises it.
 */
#include "quorvane/core/services/version/version_number.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace quorvane::core {
namespace {

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into the text, so it must outlive them.
std::vector<std::string_view> split_identifiers(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    while (true) {
        const auto dot = text.find('.', begin);
        parts.push_back(text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
        if (dot == std::string_view::npos) return parts;
        begin = dot + 1;
    }
}

// A pre-release identifier of digits only that fits 64 bits.
std::optional<std::uint64_t> numeric_identifier(std::string_view id) {
    // all_of is true for an empty range, hence the separate test for empty.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    // A run of digits too long for 64 bits ends here and is then compared as text.
    if (ec != std::errc{} || end != id.data() + id.size()) return std::nullopt;
    return value;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const auto na = numeric_identifier(a);
    const auto nb = numeric_identifier(b);
    // By value 9 comes before 10; compared as text they would come the other way round. An
    // identifier that is not numeric ranks above one that is.
    if (na && nb) return *na <=> *nb;
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_releases(std::string_view a, std::string_view b) {
    const auto left = split_identifiers(a);
    const auto right = split_identifiers(b);
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifiers(left[i], right[i]); order != 0) return order;
    }
    // When the shared identifiers are equal the longer list ranks higher, so alpha comes before
    // alpha.1.
    return left.size() <=> right.size();
}

}  // namespace

std::string_view bump_kind_word(BumpKind kind) {
    switch (kind) {
        case BumpKind::Patch: return "patch";
        case BumpKind::Minor: return "minor";
        case BumpKind::Major: return "major";
    }
    return "patch";
}

std::optional<BumpKind> bump_kind_from_word(std::string_view word) {
    for (BumpKind kind : {BumpKind::Patch, BumpKind::Minor, BumpKind::Major}) {
        // Going through bump_kind_word keeps the words in one place.
        if (bump_kind_word(kind) == word) return kind;
    }
    return std::nullopt;
}

std::optional<VersionNumber> parse_version_number(std::string_view text) {
    return parse_release_version(text, EmptyVersionPart::Refused);
}

std::string format_version(const VersionNumber& version) { return release_version_text(version); }

std::strong_ordering compare_versions(const VersionNumber& a, const VersionNumber& b) {
    // Build text is left out, so 1.0.0+a and 1.0.0+b count as equal.
    if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
        return order;
    }
    // The operands are swapped on purpose: for 1.0.0 against 1.0.0-rc.1 this compares true with
    // false and gives greater. With no pre-release on either side the result is equal.
    if (!a.pre_release || !b.pre_release) {
        // Without a pre-release a version ranks above the same numbers with one.
        return static_cast<bool>(b.pre_release) <=> static_cast<bool>(a.pre_release);
    }
    return compare_pre_releases(*a.pre_release, *b.pre_release);
}

// A pre-release already stands for the version it leads to, so a bump that would land there just
// drops the label: Minor on 1.2.0-rc.1 gives 1.2.0, but on 1.2.3-rc.1 it gives 1.3.0. Patch on
// 1.2.3-rc.1 gives 1.2.3. Pre-release and build text never carry over.
VersionNumber bump_version(const VersionNumber& version, BumpKind kind) {
    const bool pre = version.pre_release.has_value();
    VersionNumber next{version.major, version.minor, version.patch, std::nullopt, std::nullopt};
    switch (kind) {
        case BumpKind::Patch:
            if (!pre) ++next.patch;
            break;
        case BumpKind::Minor:
            if (!(pre && version.patch == 0)) {
                ++next.minor;
                next.patch = 0;
            }
            break;
        case BumpKind::Major:
            if (!(pre && version.minor == 0 && version.patch == 0)) {
                ++next.major;
                next.minor = 0;
                next.patch = 0;
            }
            break;
    }
    return next;
}

VersionNumber bump_base(const ReleaseTag* last_release, std::optional<std::string_view> current) {
    const auto parsed = current ? parse_version_number(*current) : std::nullopt;
    if (last_release && current) {
        if (!parsed) return last_release->version;
        return compare_versions(*parsed, last_release->version) >= 0 ? *parsed : last_release->version;
    }
    if (current) return parsed.value_or(VersionNumber{});
    if (last_release) return last_release->version;
    return VersionNumber{};
}

}  // namespace quorvane::core
