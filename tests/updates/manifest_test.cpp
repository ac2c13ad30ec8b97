/*
 * Checks how versions are ordered and how a release feed is read, the two steps that decide
 * whether an update is offered. Version texts go through parse_semver and compare; feeds go
 * through parse_manifest for one target and then offers_update with the running version. Feeds are
 * literals in the code, so no server is needed.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(SemVer, Order) {
  // Each version ranks below the next, by semantic-version precedence.
  const char* ascending[] = {"1.9.9",          "2.0.0-alpha",   "2.0.0-alpha.1", "2.0.0-alpha.beta", "2.0.0-beta",
                             "2.0.0-beta.2",   "2.0.0-beta.11", "2.0.0-rc.1",    "2.0.0",            "2.0.1",
                             "2.1.0",          "2.10.0",        "10.0.0"};
  // Compares neighbours in both directions. The list holds traps for a comparison by text, which
  // would put beta.11 before beta.2 and 2.10.0 before 2.9.0 or 10.0.0 before 2.0.0.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(*b, *a), 0);
  }
  // A leading v is accepted, and build metadata after the plus sign does not affect the order.
  EXPECT_EQ(compare(*parse_semver("v2.0.0+build.7"), *parse_semver("2.0.0")), 0);
  for (const char* bad : {"", "2", "2.0", "2.0.0.0", "02.0.0", "2.0.0-", "2.0.0-01", "2.x.0", "2.0.0-a..b", "latest"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Manifest, ReadsOurTargetAndOffersOnlyNewer) {
  const char* feed = R"({"version":"v2.1.0","notes":"Faster panes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://h/w.msi","signature":"w"},
                 "linux-x86_64":{"url":"https://h/tavik","signature":"c2ln"}}})";
  std::string error;
  auto m = parse_manifest(feed, kUpdateTarget, &error);
  ASSERT_TRUE(m) << error;
  // The v of the feed's "v2.1.0" is gone from the stored version.
  EXPECT_EQ(m->version, "2.1.0");
  EXPECT_EQ(m->notes, "Faster panes");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m->url, "https://h/tavik");
  EXPECT_EQ(m->signature, "c2ln");
  EXPECT_TRUE(offers_update(*m, "2.0.0"));
  for (const char* v : {"2.0.0", "1.9.0", "2.0.0-rc.1"}) {
    // Only the version is changed, so the refusal comes from the comparison.
    m->version = v;
    EXPECT_FALSE(offers_update(*m, "2.0.0")) << v;
  }
}

TEST(Manifest, Errors) {
  struct Case {
    const char* feed;
    const char* error;
  } cases[] = {
      {"<html>", "not a JSON release manifest"},
      {"[1]", "not a JSON release manifest"},
      {R"({"platforms":{}})", "not a semantic version"},
      {R"({"version":"soon","platforms":{}})", "not a semantic version"},
      {R"({"version":"2.1.0"})", "lists no platforms"},
      {R"({"version":"2.1.0","platforms":{"linux-aarch64":{"url":"https://h/a","signature":"s"}}})",
       "no package for linux-x86_64"},
      {R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})", "lacks its url or signature"},
      {R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":"","signature":"s"}}})", "lacks its url or signature"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_manifest(c.feed, kUpdateTarget, &error)) << c.feed;
    // Looks for a part of the message, so its wording around that part may change.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.feed << ": " << error;
  }
}

}  // namespace
}  // namespace tavik
