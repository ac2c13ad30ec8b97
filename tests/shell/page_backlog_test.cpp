// The count of channel output on its way to a window's page, which readers
// wait on.
#include "platform/page_backlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavik {
namespace {

using std::chrono::milliseconds;

TEST(PageBacklog, ReadersWaitWhileMuchIsOnItsWayAndGoOnAsThePageTakesItIn) {
  PageBacklog b;
  const uint64_t era = b.add(700);
  b.add(400);
  EXPECT_EQ(b.bytes(), 1100u);
  EXPECT_TRUE(b.wait_room(milliseconds(0), 1100));
  EXPECT_FALSE(b.wait_room(milliseconds(20), 1000));

  std::atomic<bool> went_on{false};
  std::thread reader([&] {
    went_on = b.wait_room(milliseconds(10000), 1000);
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(went_on);
  b.taken(700, era);
  reader.join();
  EXPECT_TRUE(went_on);
  EXPECT_EQ(b.bytes(), 400u);
  // More taken than counted (a batch that raced a restart) leaves none, not a wrap.
  b.taken(1000, era);
  EXPECT_EQ(b.bytes(), 0u);
}

TEST(PageBacklog, ANewDocumentOrAClosedWindowLetsEveryReaderGo) {
  struct Case {
    const char* what;
    void (*end)(PageBacklog&);
    size_t left;
  };
  const Case cases[] = {
      {"a new document or an ended web process", [](PageBacklog& b) { b.restart(); }, 0},
      {"the window closed", [](PageBacklog& b) { b.close(); }, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageBacklog b;
    const uint64_t old = b.add(5000);
    std::atomic<bool> went_on{false};
    std::thread reader([&] { went_on = b.wait_room(milliseconds(10000), 1000); });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(went_on);
    c.end(b);
    reader.join();
    EXPECT_TRUE(went_on);
    EXPECT_EQ(b.bytes(), c.left);
    // What the old document was sent no longer counts against the new one.
    if (c.left == 0) {
      const uint64_t now = b.add(300);
      EXPECT_NE(now, old);
      b.taken(5000, old);
      EXPECT_EQ(b.bytes(), 300u);
    }
  }
}

}  // namespace
}  // namespace tavik
