/*
 * Checks which helper programs count as installed, which install command is offered for each, and
 * how dismissals are remembered, first by direct calls and then by name through a fake app. The
 * software and agent hook dismissals share one list in dismissed.json, so the order of calls shows
 * in that file.
 */
#include "agent/home_fixture.h"
#include "agent/software.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using testing::slurp;
using testing::spit;

class Software : public testing::HomeFixture {
 protected:
  void SetUp() override {
    // Must come first: bin, used in the next line, belongs to the base fixture.
    HomeFixture::SetUp();
    ::setenv("PATH", bin.c_str(), 1);  // only our fakes
  }
  void tool(const std::string& name, int code) {
    // The fake appends its first argument to a log, so a test can see how often and with what it
    // was run. It needs only the shell's builtins, as PATH offers nothing else.
    spit(bin + "/" + name, "#!/bin/sh\necho \"$1\" >> \"" + root + "/" + name + ".args\"\nexit " + std::to_string(code) + "\n",
         true);
  }
};

TEST_F(Software, StatusProbesEachToolWithVersion) {
  tool("git", 0);
  EXPECT_EQ(software_status().dump(),
            R"({"programs":[{"id":"git","installed":true,"dismissed":false,"onDemand":false},)"
            R"({"id":"gh","installed":false,"dismissed":false,"onDemand":true}]})");
  // A single line shows that git was probed exactly once.
  EXPECT_EQ(slurp(root + "/git.args"), "--version\n");
  // A tool that is found but exits with 1 counts as not installed.
  tool("git", 1);
  tool("gh", 0);
  software_dismiss("gh");
  auto s = software_status();
  EXPECT_FALSE(s["programs"][0]["installed"]);
  EXPECT_TRUE(s["programs"][1]["installed"]);
  EXPECT_TRUE(s["programs"][1]["dismissed"]);
}

TEST_F(Software, InstallCommandsAndDismissals) {
  EXPECT_EQ(software_install("git")->dump(), R"({"command":"sudo apt-get install -y git"})");
  EXPECT_EQ(software_install("gh")->dump(), R"({"command":"sudo apt-get install -y gh"})");
  // Ids match exactly, so "Git" gets no command, just like an unknown program.
  EXPECT_FALSE(software_install("Git"));
  EXPECT_FALSE(software_install("node"));
  spit(data_dir() + "/dismissed.json", R"(["agent-hooks"])");
  // An entry already in the file stays, a repeated id is stored once, and an id that names no
  // known program is accepted too.
  software_dismiss("gh");
  software_dismiss("gh");
  software_dismiss("anything");
  EXPECT_EQ(slurp(data_dir() + "/dismissed.json"), R"(["agent-hooks","gh","anything"])");
}

class AgentCommands : public testing::HomeFixture {
 protected:
  testing::FakeApp app;
};

TEST_F(AgentCommands, AnswerThroughTheDispatcher) {
  auto st = testing::call(app, "software_status");
  ASSERT_TRUE(st.handled);
  EXPECT_EQ(st.value["programs"].size(), 2u);
  EXPECT_EQ(testing::call(app, "software_install", Json{{"id", "gh"}}).value["command"], "sudo apt-get install -y gh");
  auto none = testing::call(app, "software_install", Json{{"id", "node"}});
  // An unknown id is a normal answer of null, whereas a missing id, tested next, is an error.
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.value.is_null());
  EXPECT_EQ(testing::call(app, "software_install", Json::object()).error,
            "invalid args `id` for command `software_install`: command software_install missing required key id");
  auto d = testing::call(app, "software_dismiss", Json{{"id", "git"}});
  EXPECT_FALSE(d.error);
  EXPECT_TRUE(d.value.is_null());

  auto hooks = testing::call(app, "agent_hooks_status");
  // The streamed part is evaluated only on failure, so the empty optional is not dereferenced when
  // all is well.
  ASSERT_FALSE(hooks.error) << *hooks.error;
  EXPECT_EQ(hooks.value["agents"].size(), 16u);
  EXPECT_FALSE(hooks.value["dismissed"]);
  EXPECT_TRUE(testing::call(app, "agent_hooks_dismiss").value.is_null());
  EXPECT_TRUE(testing::call(app, "agent_hooks_status").value["dismissed"]);
  EXPECT_EQ(slurp(data_dir() + "/dismissed.json"), R"(["git","agent-hooks"])");

  // No claude tool: the plug-in fails, the others install.
  auto install = testing::call(app, "agent_hooks_install");
  EXPECT_FALSE(install.error) << *install.error;
  EXPECT_TRUE(install.value.is_null());
  EXPECT_EQ(testing::call(app, "agent_hooks_status").value["agents"][1]["state"], "current");
}

}  // namespace
}  // namespace tavik
