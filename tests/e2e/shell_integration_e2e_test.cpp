// The shell integration as a bash user meets it in a real window: keys typed
// with xdotool into a page-drawn terminal, what the shell prints and what the
// page learns about the pane.
#include "e2e/one_window_suite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

class ShellIntegrationE2E : public OneWindowSuite<ShellIntegrationE2E> {
 public:
  static std::map<std::string, std::string> environment() {
    return {{"TAVIK_GHOSTTY", "off"}, {"SHELL", "/bin/bash"}};
  }

 protected:
  // The page's record of the pane: its folder and running command.
  static json record(const std::string& id) {
    return json::parse(eval("const r = window.__tavik.sessions.get().get(" + js_string(id) +
                            "); return JSON.stringify(r ? {cwd: r.cwd, command: r.command} : null)"));
  }
};

}  // namespace

TEST_F(ShellIntegrationE2E, TypedCasesBehaveAsInPlainBashAndExitWithAJobClosesThePane) {
  std::string id = eval("return window.__tavik.layout.focusedPaneId");
  ASSERT_TRUE(eventually([&] { return !record(id).is_null() && !record(id).at("cwd").get<std::string>().empty(); }));

  type_line("mkdir -p q && cd $_ && echo \"in-${PWD##*/}\"");
  EXPECT_TRUE(eventually([&] { return has_line(screen_text("main", id), "in-q"); })) << screen_text("main", id);

  type_line("PROMPT_COMMAND=\"${PROMPT_COMMAND}; echo \\\"ps-\\${PIPESTATUS[*]}\\\"; history -a\"");
  type_line("false | true");
  EXPECT_TRUE(eventually([&] { return has_line(screen_text("main", id), "ps-1 0"); })) << screen_text("main", id);
  // Idle at the prompt: the appended entries are not a running command.
  EXPECT_TRUE(eventually([&] { return record(id).at("command").is_null(); })) << record(id).dump();

  type_line("cd ~ && mkdir -p a%41b && cd a%41b");
  EXPECT_TRUE(eventually([&] { return record(id).at("cwd").get<std::string>().ends_with("/a%41b"); }))
      << record(id).dump();
  EXPECT_TRUE(eventually([&] { return screen_text("main", id).find("~/a%41b#") != std::string::npos; }));
  ASSERT_TRUE(display_->screenshot(screenshot_path("shell-integration-cases.png")));

  type_line("sleep 1000 &");
  type_line("exit");
  EXPECT_EQ(wait_for("return String(" + js_string(id) + " in window.__tavik.layout.panes)", "false"), "false");
}
