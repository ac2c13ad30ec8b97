#include "dev_probe.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tavik;
using namespace tavik::testing;

TEST(Probe, RequestRules) {
  FakeApp app;
  app.add_window("main");
  ProbeState state;
  struct Case {
    const char* line;
    const char* reply;
  };
  Case cases[] = {
      {"{\"windows\":1}\n", "[{\"label\":\"main\"}]"},
      {"{\"windows\":true,\"bounds\":\"main\"}", "[{\"label\":\"main\"}]"},
      {"{\"bounds\":5}", "ERR: need label+js\n"},
      {"{\"bounds\":\"nope\"}", "ERR: no window"},
      {"{\"marks\":null}", "[]"},
      {"\n", "ERR: bad request json\n"},
      {"{\"windows\":1} x", "ERR: bad request json\n"},
      {"[1]", "ERR: need label+js\n"},
      {"{\"label\":\"nope\",\"js\":\"return 1\"}", "ERR: no window 'nope'"},
      {"{\"navigate\":\"x\",\"label\":\"nope\"}", "ERR: no window"},
      {"{\"close\":\"nope\"}", "ERR: no window"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_handle_request(app, state, c.line), c.reply) << c.line;
}

TEST(Probe, MarksKeepTheirOrderAndNeverGoBack) {
  FakeApp app;
  ProbeState state;
  state.mark("main:boot");
  state.mark("main:first-output");
  state.mark("main:boot");
  auto reply = Json::parse(probe_handle_request(app, state, "{\"marks\":1}"));
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[0]["name"], "main:boot");
  EXPECT_EQ(reply[1]["name"], "main:first-output");
  EXPECT_LE(reply[0]["epochMs"].get<uint64_t>(), reply[2]["epochMs"].get<uint64_t>());
  EXPECT_EQ(reply[0].begin().key(), "epochMs");
}

TEST(Probe, EvaluationWaitsForThePagesResult) {
  FakeApp app;
  auto main = app.add_window("main");
  ProbeState state;
  // The "page": answers each evaluation with its token once the script is sent.
  std::thread page([&] {
    for (int i = 0; i < 2; ++i) {
      for (int tries = 0; tries < 500 && main->scripts.size() <= static_cast<size_t>(i); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      state.deliver("p" + std::to_string(i), "value" + std::to_string(i));
    }
  });
  EXPECT_EQ(probe_handle_request(app, state, R"({"label":"main","js":"return 1 + 1"})"), "value0");
  EXPECT_EQ(probe_handle_request(app, state, R"({"label":"main","js":"return 2"})"), "value1");
  page.join();
  ASSERT_EQ(main->scripts.size(), 2u);
  EXPECT_EQ(main->scripts[0],
            "(async () => { let v; try { v = await (async () => { return 1 + 1 })(); } catch (e) { v = 'ERR:' + e; } "
            "window.__TAVIK__.invoke('probe_result', { token: 'p0', value: String(v) }); })();");
  // A late result finds nothing waiting and is dropped.
  state.deliver("p0", "late");
}

TEST(Probe, MarkAndResultCommandsAnswerNull) {
  FakeApp app;
  app.manage(std::make_shared<ProbeState>());
  EXPECT_EQ(call(app, "probe_mark", Json{{"name", "x"}}).value, nullptr);
  EXPECT_EQ(call(app, "probe_result", Json{{"token", "p9"}, {"value", "v"}}).value, nullptr);
  EXPECT_EQ(*call(app, "probe_mark", Json::object()).error,
            "invalid args `name` for command `probe_mark`: command probe_mark missing required key name");
}

TEST(Probe, AResultThatArrivesBeforeTheWaitIsKept) {
  ProbeState state;
  auto e = state.begin();
  state.deliver(e.token, "fast");
  EXPECT_EQ(state.wait(e, std::chrono::milliseconds(10)), "fast");
  auto late = state.begin();
  EXPECT_EQ(late.token, "p1");
  EXPECT_FALSE(state.wait(late, std::chrono::milliseconds(10)));
  state.deliver(late.token, "too late");  // finds nothing waiting
}
