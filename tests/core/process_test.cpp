#include "platform/process.h"

#include <gtest/gtest.h>

using namespace tavik;

TEST(Process, CollectsBothOutputsAndTheExitCode) {
  std::string err;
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
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, CapsOutputButDrainsTheRest) {
  std::string err;
  auto r = run_process({.argv = {"sh", "-c", "head -c 300000 /dev/zero"}, .max_output = 1000}, &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, MissingProgramIsAStartError) {
  std::string err;
  EXPECT_FALSE(run_process({.argv = {"no-such-program-tavik"}}, &err));
  EXPECT_EQ(err, "No such file or directory");
}

TEST(Process, ChildSeesDefaultSigpipeAndGivenEnvironment) {
  signal(SIGPIPE, SIG_IGN);
  std::string err;
  auto r = run_process({.argv = {"sh", "-c", "echo $TAVIK_X; yes | head -1 >/dev/null; echo done"},
                        .env = {{"TAVIK_X", "v"}}},
                       &err);
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->out, "v\ndone\n");
}
