/*
 * Reads settings from the environment and builds the paths of the program's own files from them.
 * Values pass through env_text, so one that is not UTF-8 counts as unset.
 */
#include "user_data.h"

#include "core/utf8.h"

#include <cstdio>
#include <cstdlib>

namespace tavik {

bool env_text(const char* name, std::string* out) {
  const char* v = std::getenv(name);
  // On failure *out keeps its old value.
  if (!v || !utf8::valid(v)) return false;
  *out = v;
  return true;
}

bool env_flag(const char* name) {
  std::string v;
  return env_text(name, &v) && v == "1";
}

std::string home_dir() {
  std::string v;
  if (env_text("HOME", &v)) return v;
  if (env_text("USERPROFILE", &v)) return v;
  return ".";
}

UserDataDir user_data_dir() {
  std::string home = home_dir();
  while (!home.empty() && home.back() == '/') home.pop_back();
  // A HOME set to the empty string is still taken by home_dir, and ends up here as the current
  // folder.
  if (home.empty()) home = ".";
  bool debug = env_flag("TAVIK_DEBUG");
  return {home + (debug ? "/.tavik-debug" : "/.tavik"), debug};
}

std::string user_data_path(std::string_view base, std::string_view relative) {
  bool bad = !relative.empty() && relative.front() == '/';
  size_t start = 0;
  // Whole components are compared: "a/..b" passes, "a/../b" stops at its second one.
  while (!bad && start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") bad = true;
    start = end + 1;
  }
  if (bad) {
    std::fprintf(stderr, "user_data path must not contain '..': %.*s\n", static_cast<int>(relative.size()),
                 relative.data());
    std::abort();
  }
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += relative;
  return out;
}

}  // namespace tavik
