// Files as tests read them back: the whole of one, in one call.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavik::testing {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tavik::testing
