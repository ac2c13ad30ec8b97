// Real git repositories in temporary folders, with the machine's and the
// user's git config kept out.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tavik::testing {

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a shell command line in `cwd` (default: the temporary folder) and
  // answers its standard output; fails the test when it exits non-zero.
  std::string sh(const std::string& command, const std::string& cwd = "");
  // A new repository at dir/name on branch `branch` with one commit of a.txt.
  std::string make_repo(const std::string& name, const std::string& branch = "main");
  void write(const std::string& path, const std::string& text);
  // A folder put first on PATH for fake tools; `script` becomes dir/name.
  void fake_tool(const std::string& name, const std::string& script);

  std::string dir;  // canonical temporary folder
  std::string tools;
  std::string saved_path;
};

}  // namespace tavik::testing
