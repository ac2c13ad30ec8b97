// WebKit is loaded at run time: every call the program makes must be found
// in the library the headers belong to, or the window would show its prompt
// and then end when the page is needed.
#include "platform/web_engine.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavik {
namespace {

TEST(WebEngine, TheLibraryHasEveryCallAndLoadsOnceFromAnyThread) {
  constexpr size_t kThreads = 4;
  std::vector<int> loaded(kThreads, 0);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { loaded[i] = load_web_engine(&errors[i]) ? 1 : 0; });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < loaded.size(); ++i) EXPECT_EQ(loaded[i], 1) << errors[i];
  ASSERT_TRUE(web_engine_loaded());
  const WebEngine& engine = web_engine();
#define TAVIK_WEB_ENGINE_FOUND(name) EXPECT_NE(engine.name, nullptr) << #name;
  TAVIK_WEB_ENGINE_CALLS(TAVIK_WEB_ENGINE_FOUND)
#undef TAVIK_WEB_ENGINE_FOUND
}

}  // namespace
}  // namespace tavik
