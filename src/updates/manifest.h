// The update feed: a JSON release manifest ({version, notes, pub_date,
// platforms: {target: {url, signature}}}) and semantic-version order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; build metadata is dropped
};

// "1.2.3", "v1.2.3-beta.1+build"; none when it is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive, by semantic-version precedence.
int compare(const SemVer& a, const SemVer& b);

struct ReleaseManifest {
  std::string version;  // as written, without a leading "v"
  std::string notes;
  std::string pub_date;
  std::string url;        // the package for our target
  std::string signature;  // its minisign signature
};

// Reads the feed and picks our target's package; none and `error` when the
// feed is not a manifest or has no package for us.
std::optional<ReleaseManifest> parse_manifest(std::string_view json, std::string_view target, std::string* error);

// Whether the feed offers a version newer than `current`.
bool offers_update(const ReleaseManifest& m, std::string_view current);

}  // namespace tavik
