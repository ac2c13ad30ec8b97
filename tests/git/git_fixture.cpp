/*
 * Gives each test a temporary folder that is also its HOME, with fixed git identities and no user
 * or system config. SetUp saves PATH before fake_tool can change it, and TearDown puts it back and
 * removes the folder. The other helpers build repositories through sh and write.
 */
#include "git/git_fixture.h"

#include "platform/process.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavik::testing {

void GitTest::SetUp() {
  char tmpl[] = "/tmp/tavik-git-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // Resolves symbolic links, so paths built from dir match the resolved ones programs print.
  dir = std::filesystem::canonical(tmpl).string();
  tools = dir + "/.tools";
  std::filesystem::create_directory(tools);
  saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_AUTHOR_NAME", "T", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "t@example.com", 1);
  ::setenv("GIT_COMMITTER_NAME", "T", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "t@example.com", 1);
  ::setenv("GIT_CEILING_DIRECTORIES", "/tmp", 1);
}

void GitTest::TearDown() {
  ::setenv("PATH", saved_path.c_str(), 1);
  std::error_code ec;
  // With an error code, a failed removal does not throw out of the teardown.
  std::filesystem::remove_all(dir, ec);
}

std::string GitTest::sh(const std::string& command, const std::string& cwd) {
  std::string error;
  auto r = run_process({.argv = {"sh", "-c", command}, .cwd = cwd.empty() ? dir : cwd}, &error);
  EXPECT_TRUE(r && r->exit_code == 0) << command << ": " << (r ? r->err : error);
  return r ? r->out : std::string();
}

std::string GitTest::make_repo(const std::string& name, const std::string& branch) {
  std::string path = dir + "/" + name;
  sh("git init -q -b " + branch + " '" + path + "'");
  write(path + "/a.txt", "one\ntwo\nthree\n");
  sh("git add a.txt && git commit -qm first", path);
  return path;
}

void GitTest::write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void GitTest::fake_tool(const std::string& name, const std::string& script) {
  std::string path = tools + "/" + name;
  // The stream in write is closed on return, so the script is complete before it is made
  // executable and run. PATH is rebuilt from saved_path, so repeated calls do not lengthen it.
  write(path, "#!/bin/sh\n" + script);
  ::chmod(path.c_str(), 0755);
  ::setenv("PATH", (tools + ":" + saved_path).c_str(), 1);
}

}  // namespace tavik::testing
