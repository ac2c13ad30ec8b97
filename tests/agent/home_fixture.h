// A temporary home folder for installer tests: HOME points at it, PATH holds
// only a private bin folder and the system's tools without any agent's own
// command (a machine may have them installed), TAVIK_DEBUG is unset.
#pragma once

#include "platform/file_io.h"
#include "platform/process.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tavik::testing {

inline void spit(const std::string& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto dir = private_temp_dir("tavik agent home", &error);  // a space on purpose
    ASSERT_TRUE(dir) << error;
    root = *dir;
    home = root + "/home dir";
    bin = root + "/bin";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(bin);
    save("HOME");
    save("PATH");
    save("TAVIK_DEBUG");
    save("NPM_CONFIG_PREFIX");
    ::setenv("HOME", home.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(link_system_tools(root + "/system"));
    ::setenv("PATH", (bin + ":" + root + "/system").c_str(), 1);
    ::unsetenv("TAVIK_DEBUG");
    ::unsetenv("NPM_CONFIG_PREFIX");
    resources = std::string(TAVIK_SOURCE_DIR) + "/integrations";
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // Links to everything in /usr/bin and /bin but the agents' commands: a test
  // sees only the agents it puts in `bin` itself.
  static void link_system_tools(const std::string& to) {
    static const std::set<std::string> kAgents = {"claude", "codex", "cursor", "cursor-agent", "gemini",
                                                  "grok",   "kiro",  "kiro-cli"};
    std::filesystem::create_directories(to);
    for (const char* from : {"/usr/bin", "/bin"}) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(from, ec)) {
        std::string name = e.path().filename().string();
        if (kAgents.contains(name)) continue;
        std::error_code ignored;  // a name already linked from /usr/bin stays
        std::filesystem::create_symlink(e.path(), to + "/" + name, ignored);
      }
    }
    ASSERT_TRUE(exists(to + "/sh"));
  }
  std::string data_dir() const { return home + "/.tavik"; }
  std::string scripts() const { return data_dir() + "/agent-hooks-tavik"; }

  std::string root, home, bin, resources;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tavik::testing
