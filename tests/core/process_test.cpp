/*
 * Runs real programs such as sh, cat and git through run_process and looks them up with
 * find_on_path, then checks how the program's own environment variables reach what it starts. A
 * run that starts gives output, error output and exit code; one that cannot start gives an empty
 * result and fills the error string. Several tests change state of the whole process (the SIGPIPE
 * handling, PATH, the working folder, variables), so they cannot share a process with tests
 * running at the same time.
 */
#include "platform/process.h"
#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>

using namespace tavik;

TEST(Process, CollectsBothOutputsAndTheExitCode) {
  std::string err;
  // A non-zero exit code is still a result: only a failed start leaves r empty.
  auto r = run_process({.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"}}, &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
}

TEST(Process, FeedsLargeInputWhileDrainingOutput) {
  // More than a pipe holds in each direction: a naive write-then-read deadlocks.
  std::string input(4 << 20, 'x');
  std::string err;
  auto r = run_process({.argv = {"cat"}, .stdin_data = input}, &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->out.size(), input.size());
  // cat ends only at end of input, so this also shows that stdin was closed after the last byte.
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, CapsOutputButDrainsTheRest) {
  std::string err;
  // The child writes 300000 bytes against a cap of 1000. If reading stopped at the cap, head would
  // block on a full pipe or fail on a closed one, so exit code 0 shows that the other 299000 were
  // read and dropped.
  auto r = run_process({.argv = {"sh", "-c", "head -c 300000 /dev/zero"}, .max_output = 1000}, &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, MissingProgramIsAStartError) {
  std::string err;
  EXPECT_FALSE(run_process({.argv = {"no-such-program-tavik"}}, &err));
  EXPECT_EQ(err, "No such file or directory (os error 2)");
}

TEST(Process, ChildSeesDefaultSigpipeAndGivenEnvironment) {
  // An ignored signal stays ignored across exec, so the child inherits this unless it is reset.
  // With the default, yes ends quietly once head has closed the pipe.
  signal(SIGPIPE, SIG_IGN);
  std::string err;
  auto r = run_process({.argv = {"sh", "-c", "echo $TAVIK_X; yes | head -1 >/dev/null; echo done"},
                        .env = {{"TAVIK_X", "v"}}},
                       &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->out, "v\ndone\n");
}

TEST(Process, EmptyPathEntriesNeverMeanTheWorkingFolder) {
  char tmpl[] = "/tmp/tavik-path-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  std::string dir = tmpl;
  // The planted git competes with the real one; the second name exists nowhere else, so a hit on
  // it can only come from the working folder.
  for (const char* name : {"git", "tavik-only-here"}) {
    std::string tool = dir + "/" + name;
    FILE* f = std::fopen(tool.c_str(), "w");
    std::fputs("#!/bin/sh\necho planted\n", f);
    std::fclose(f);
    ::chmod(tool.c_str(), 0755);
  }
  // A copy, because the setenv calls below may invalidate what getenv points to.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  char saved_cwd[4096];
  ASSERT_TRUE(::getcwd(saved_cwd, sizeof saved_cwd));
  // Has to be looked up before PATH and the working folder change.
  std::string git_dir = std::filesystem::path(find_on_path("git")).parent_path().string();
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  // An empty PATH entry traditionally means the working folder. These put one in front, two at the
  // end, and some on both sides.
  for (const std::string& path : {":" + git_dir, git_dir + "::", "::" + git_dir + ":"}) {
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(find_on_path("git"), git_dir + "/git") << path;
    EXPECT_EQ(find_on_path("tavik-only-here"), "") << path;
    std::string error;
    auto r = run_process({.argv = {"tavik-only-here"}}, &error);
    EXPECT_FALSE(r) << path;
  }
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(::chdir(saved_cwd), 0);
  std::filesystem::remove_all(dir);
}

// Variables the program sets for itself: a later value reaches only what it
// starts itself, never a variable the user set, and neither a program opened
// for the user nor a new run of the program (after an update) gets them.
TEST(Process, OwnVariablesChangeOnlyThemselvesAndStayOutOfOpenedPrograms) {
  ::unsetenv("TAVIK_TEST_OWN");
  ::setenv("TAVIK_TEST_USERS", "7", 1);
  // An empty value still makes the variable the program's own, so the later change applies.
  // TAVIK_TEST_USERS already holds 7, so neither call touches it.
  set_own_environment_variable("TAVIK_TEST_OWN", "");
  set_own_environment_variable("TAVIK_TEST_USERS", "3");
  change_own_environment_variable("TAVIK_TEST_OWN", "later");
  change_own_environment_variable("TAVIK_TEST_USERS", "later");
  change_own_environment_variable("TAVIK_TEST_NEVER_SET", "later");
  EXPECT_STREQ(std::getenv("TAVIK_TEST_OWN"), "later");
  EXPECT_STREQ(std::getenv("TAVIK_TEST_USERS"), "7");
  EXPECT_EQ(std::getenv("TAVIK_TEST_NEVER_SET"), nullptr);

  std::string err;
  auto r = run_process({.argv = {"sh", "-c", "echo \"$TAVIK_TEST_OWN.$TAVIK_TEST_USERS\""}}, &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->out, "later.7\n");

  for (const auto& [name, env] : {std::pair{"opened program", desktop::launch_environment()},
                                   std::pair{"new run of the program", user_environment()}}) {
    SCOPED_TRACE(name);
    // Entries have the form NAME=value; the "=" in the prefix keeps longer names from matching.
    auto has = [&](const std::string& prefix) {
      return std::any_of(env.begin(), env.end(), [&](const std::string& kv) { return kv.starts_with(prefix); });
    };
    EXPECT_FALSE(has("TAVIK_TEST_OWN="));
    EXPECT_TRUE(has("TAVIK_TEST_USERS=7"));
    EXPECT_TRUE(has("PATH="));
  }
  ::unsetenv("TAVIK_TEST_USERS");
}
