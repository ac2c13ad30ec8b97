// The generated tree the Go to File benchmarks search: 100 packages x 10
// folders x 100 files, with a node_modules folder the walk skips.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tavik::bench {

inline void make_file_tree(const std::string& root) {
  const char* exts[] = {".ts", ".tsx", ".rs", ".md", ".json"};
  for (int p = 0; p < 100; ++p) {
    for (int d = 0; d < 10; ++d) {
      std::string dir = root + "/packages/pkg" + std::to_string(p) + "/src/module" + std::to_string(d);
      std::filesystem::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        std::string path = dir + "/componentName" + std::to_string(f) + exts[f % 5];
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  std::filesystem::create_directories(root + "/node_modules/dep");
}

}  // namespace tavik::bench
