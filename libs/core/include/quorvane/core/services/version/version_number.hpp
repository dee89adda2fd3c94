#pragma once
// Version numbers of the version workflow: Semantic Versioning 2.0.0 numbers
// read, printed, ordered and raised. One parser is shared with the release
// readers (services/release.hpp); the one difference is explicit: here an
// empty pre-release or build ("1.2.3-", "1.2.3+") is no version.
//
//   auto v = parse_version_number(" v1.3.0-beta ");   // 1.3.0, pre "beta"
//   format_version(bump_version(*v, BumpKind::Minor)); // "1.3.0"
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/core/services/release.hpp"

namespace quorvane::core {

// major.minor.patch with the optional pre-release (`pre_release`, never
// empty) and build text, both as written.
using VersionNumber = ReleaseVersion;

enum class BumpKind : std::uint8_t { Patch = 0, Minor = 1, Major = 2 };

// "patch", "minor", "major".
std::string_view bump_kind_word(BumpKind kind);
std::optional<BumpKind> bump_kind_from_word(std::string_view word);

// Trims white space and one leading lower-case "v"; then exactly three
// decimal parts without leading zeros that fit 64 bits, an optional
// non-empty pre-release after the first "-" and build after the first "+".
std::optional<VersionNumber> parse_version_number(std::string_view text);

// "1.2.3", then "-pre" and "+build" when present.
std::string format_version(const VersionNumber& version);

// Semantic Versioning precedence: numbers, then a version without
// pre-release above one with it, then the pre-release identifiers (numeric
// ones by value and below the others, the others by bytes, a longer list
// above its prefix). The build never counts.
std::strong_ordering compare_versions(const VersionNumber& a, const VersionNumber& b);

// The next version of `kind`, without pre-release and build. A pre-release
// of the very version a bump would reach is released as it stands:
// 2.0.0-rc.1 bumps to 2.0.0 for every kind; 1.3.0-beta to 1.3.0, 1.3.0, 2.0.0.
VersionNumber bump_version(const VersionNumber& version, BumpKind kind);

// The version the three candidates are computed from: the greater of the
// last release and the current text (the current one when equal); the one
// that is given or parses when only one does; 0.0.0 when neither.
VersionNumber bump_base(const ReleaseTag* last_release, std::optional<std::string_view> current);

}  // namespace quorvane::core
