// A temporary home folder for installer tests: HOME points at it, PATH holds
// only a private bin folder and the system's, TAVIK_DEBUG is unset.
#pragma once

#include "platform/file_io.h"
#include "platform/process.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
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
  std::string data_dir() const { return home + "/.tavik"; }
  std::string scripts() const { return data_dir() + "/agent-hooks-tavik"; }

  std::string root, home, bin, resources;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tavik::testing
