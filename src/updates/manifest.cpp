/*
 * Turns the update feed's JSON into a ReleaseManifest and decides whether the version it names
 * ranks above the running one. parse_manifest checks the version with parse_semver before it looks
 * for the target's package, so the version of a manifest it returns parses again in offers_update.
 * Ordering works on parsed SemVer values: parse_semver rejects malformed identifiers, and compare
 * relies on that when it turns numeric ones back into integers. Failure is an empty optional;
 * parse_manifest also puts the reason in `error`.
 */
#include "updates/manifest.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace tavik {
namespace {

bool numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// from_chars reports overflow, so 18446744073709551616 (2^64) gives none instead of wrapping. "0"
// passes, while "01" and "" do not.
std::optional<unsigned long long> number(std::string_view s) {
  // Semantic versions forbid leading zeros in numbers.
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2" and the callers can reject the gap. For
// the last piece `at` is npos, and substr clamps the huge count to the end of the text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata is cut off first because it may hold a dash: in "1.2.3+a-b" the search below
  // would otherwise find a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // "1.2.3-" has to fail here, since an empty `pre` means a plain release from here on.
    if (pre.empty()) return std::nullopt;
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma, v.minor = *mi, v.patch = *pa;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      // A numeric identifier must also pass number(), which keeps std::stoull in compare from
      // overflowing. "1.0.0-01" is refused; "1.0.0-0a" is not numeric and passes.
      if (!identifier_ok(id) || (numeric(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  auto cmp = [](unsigned long long x, unsigned long long y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  // The first differing pair decides. For "beta.2" and "beta.11" the first pair is equal, then 2 <
  // 11 gives -1, where comparing as text would put "11" first.
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = numeric(x), ny = numeric(y);
    if (nx && ny) {
      if (int c = cmp(std::stoull(x), std::stoull(y))) return c;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers rank lower
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" is below "alpha.1".
  return cmp(a.pre.size(), b.pre.size());
}

std::optional<ReleaseManifest> parse_manifest(std::string_view json, std::string_view target, std::string* error) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *error = "the update feed is not a JSON release manifest";
    return std::nullopt;
  }
  // A missing field and one of another type both read as empty. For the version that fails the
  // check below; notes and date merely stay empty.
  auto text = [&](const char* key) -> std::string {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  ReleaseManifest m;
  m.version = text("version");
  if (m.version.starts_with('v')) m.version.erase(0, 1);
  if (!parse_semver(m.version)) {
    *error = "the update feed's version is not a semantic version: \"" + text("version") + "\"";
    return std::nullopt;
  }
  m.notes = text("notes");
  m.pub_date = text("pub_date");
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    *error = "the update feed lists no platforms";
    return std::nullopt;
  }
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object()) {
    *error = "the update feed has no package for " + std::string(target);
    return std::nullopt;
  }
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty() || sig == entry->end() ||
      !sig->is_string() || sig->get<std::string>().empty()) {
    *error = "the update feed's package for " + std::string(target) + " lacks its url or signature";
    return std::nullopt;
  }
  m.url = url->get<std::string>();
  m.signature = sig->get<std::string>();
  return m;
}

// A version that does not parse on either side counts as no update, and so does an equal one.
// Build metadata plays no part: "1.2.3+b" is no update to "1.2.3".
bool offers_update(const ReleaseManifest& m, std::string_view current) {
  auto feed = parse_semver(m.version);
  auto ours = parse_semver(current);
  return feed && ours && compare(*feed, *ours) > 0;
}

}  // namespace tavik
