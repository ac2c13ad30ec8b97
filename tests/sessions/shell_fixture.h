// Real shells in real ptys for tests: a FakeApp with the session Registry,
// a GitTracker and the context channel served by a thread of the test's own,
// a temporary HOME, and bounded waits on events, output and sessions.
#pragma once

#include "platform/proc_stat.h"
#include "sessions/context.h"
#include "sessions/pty.h"
#include "sessions/registry.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavik::testing {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gone, or a zombie waiting for a parent that is not us.
inline bool process_gone(pid_t pid) {
  const std::string stat = proc_stat_fields(pid);
  return stat.empty() || stat[0] == 'Z';
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-sessions-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    home = root + "/home";
    std::filesystem::create_directories(home);
    write_file(home + "/.bashrc", "PS1='$ '\n");
    home_env.emplace("HOME", home);
    // Session events without a window of their own go to "main".
    main_window = app.add_window("main");
    registry = std::make_shared<Registry>();
    app.manage(registry);
    tracker = std::make_shared<GitTracker>();
    app.manage(tracker);
    auto pair = context_channel();
    app.manage(std::make_shared<ContextRouter>(pair.router));
    context_thread = std::thread([this, receiver = std::move(pair.receiver)]() mutable {
      while (!stop_context.load()) {
        if (auto m = receiver.recv_for(20)) handle_context_msg(app, *m);
      }
    });
  }

  void TearDown() override {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(registry->mutex);
      for (auto& [id, s] : registry->sessions) ids.push_back(id);
    }
    for (auto& id : ids) remove_session(*registry, id);
    EXPECT_TRUE(wait_until([] { return running_readers() == 0; }, std::chrono::seconds(20)));
    stop_context = true;
    context_thread.join();
    wait_until([&] { return tracker->running_threads() == 0; }, std::chrono::seconds(10));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // pty_create through the dispatcher; answers the id.
  std::string create(const std::optional<std::string>& cwd = std::nullopt, int cols = 120, int rows = 30) {
    Json body{{"cols", cols}, {"rows", rows}};
    if (cwd) body["cwd"] = *cwd;
    auto c = call(app, "pty_create", body);
    EXPECT_FALSE(c.error) << *c.error;
    if (c.error) return "";
    return c.value.at("id").get<std::string>();
  }

  void type(const std::string& id, const std::string& text) {
    auto c = call(app, "pty_write", Json{{"id", id}, {"data", text}});
    EXPECT_FALSE(c.error) << c.error.value_or("");
  }

  std::string replay(const std::string& id) {
    std::string out;
    with_session(*registry, id, [&](Session& s) { out = s.replay.text(); });
    return out;
  }

  bool wait_output(const std::string& id, const std::string& needle,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return wait_until([&] { return replay(id).find(needle) != std::string::npos; }, timeout);
  }

  std::vector<Json> contexts(const std::string& id) {
    std::vector<Json> out;
    for (auto& e : app.events())
      if (e.name == "pty/context" && e.payload.at("id") == id) out.push_back(e.payload.at("context"));
    return out;
  }

  // Waits for a "pty/context" of the session, from the `from`th on, whose
  // context satisfies `pred`.
  bool wait_context(const std::string& id, const std::function<bool(const Json&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15), size_t from = 0) {
    return wait_until(
        [&] {
          auto all = contexts(id);
          for (size_t i = from; i < all.size(); ++i)
            if (pred(all[i])) return true;
          return false;
        },
        timeout);
  }
  // Types a line and waits for the shell's report of its end.
  bool run_line(const std::string& id, const std::string& line) {
    size_t from = contexts(id).size();
    type(id, line + "\r");
    return wait_context(
        id, [](const Json& c) { return c.at("command").is_null() && !c.at("lastExit").is_null(); },
        std::chrono::seconds(15), from);
  }

  std::string root, home;
  std::optional<ScopedEnv> home_env;
  FakeApp app;
  std::shared_ptr<FakeWindow> main_window;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<GitTracker> tracker;
  std::thread context_thread;
  std::atomic<bool> stop_context{false};
};

}  // namespace tavik::testing
