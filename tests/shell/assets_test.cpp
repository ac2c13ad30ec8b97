/*
 * Checks how a request path is resolved to an entry of a Brotli-compressed asset table, and which
 * security policy goes with what is served. The lookup rules run against small tables compressed
 * on the spot, so they hold whatever the program embeds. The other tests read the embedded table
 * itself, checking its entry document, its error script and the policy derived from each.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

using namespace tavik;

namespace {

// A small table compressed the way the build does it.
struct Table {
  // Entries point into these strings. A deque's push_back leaves its elements where they are,
  // while a growing vector would move them and leave short strings' pointers dangling.
  std::deque<std::string> blobs;
  std::vector<AssetEntry> entries;
  void add(const char* path, const std::string& plain) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    // `size` goes in as the buffer's capacity and comes back as the compressed length, which the
    // resize below relies on.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    blobs.push_back(out);
    entries.push_back({path, reinterpret_cast<const unsigned char*>(blobs.back().data()), size, plain.size()});
  }
};

}  // namespace

TEST(Assets, LookupFollowsTheFallbacks) {
  Table t;
  t.add("/index.html", "<!doctype html><title>Tavik</title>");
  t.add("/assets/index-abc.js", "console.log(1)");
  t.add("/about.html", "<!doctype html>about");
  t.add("/docs/index.html", "<!doctype html>docs");
  t.add("/seti.woff", "wOFF....");
  t.add("/space name.css", "body{}");
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  };
  // An exact path wins; otherwise "/about" finds "/about.html", "/docs" finds "/docs/index.html",
  // and an unknown path ends at "/index.html". "%20" is decoded before the lookup.
  Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/no/such/file", "/index.html", "text/html"},
      {"/seti.woff", "/seti.woff", "font/woff"},
      {"/space%20name.css", "/space name.css", "text/css"},
  };
  for (const auto& c : cases) {
    auto a = serve_asset(t.entries, c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
    EXPECT_EQ(a->mime, c.mime) << c.request;
  }
  EXPECT_EQ(serve_asset(t.entries, "/assets/index-abc.js")->body, "console.log(1)");
}

TEST(Assets, MissingEntryDocumentIsNotFound) {
  Table t;
  t.add("/a.js", "x");
  // With no "/index.html" in the table the last fallback has nothing to serve, while exact paths
  // still work.
  EXPECT_FALSE(serve_asset(t.entries, "/b"));
  EXPECT_TRUE(serve_asset(t.entries, "/a.js"));
}

TEST(Assets, EmbeddedTableHasTheEntryDocument) {
  auto a = serve_asset(embedded_assets(), "/");
  ASSERT_TRUE(a);
  EXPECT_NE(a->body.find("#171717"), std::string::npos);
  auto errors = serve_asset(embedded_assets(), "/error_log.js");
  ASSERT_TRUE(errors);
  EXPECT_NE(errors->body.find("__tavikErrors"), std::string::npos);
  // The policy allows no inline script: every script of the document is a file.
  for (size_t at = a->body.find("<script"); at != std::string::npos; at = a->body.find("<script", at + 1)) {
    // The tag's text stops before its ">", so a " src=" further on can't satisfy the check.
    std::string tag = a->body.substr(at, a->body.find('>', at) - at);
    EXPECT_NE(tag.find(" src="), std::string::npos) << tag;
  }
}

TEST(Assets, DocumentsCarryAPolicyThatRunsOnlyTheProgramsOwnScripts) {
  auto page = serve_asset(embedded_assets(), "/");
  ASSERT_TRUE(page);
  auto policy = content_security_policy_for(*page);
  ASSERT_TRUE(policy);
  // The semicolon matters: it shows that 'self' is the last source in the directive.
  EXPECT_NE(policy->find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy->find("object-src 'none'"), std::string::npos);
  EXPECT_NE(policy->find("base-uri 'none'"), std::string::npos);
  EXPECT_EQ(policy->find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(policy->find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  auto script = serve_asset(embedded_assets(), "/error_log.js");
  ASSERT_TRUE(script);
  EXPECT_FALSE(content_security_policy_for(*script));
}
