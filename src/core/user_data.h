// Where the program keeps its own files: a folder below the user's home.
#pragma once

#include <string>
#include <string_view>

namespace tavik {

struct UserDataDir {
  std::string dir;
  bool debug = false;
};

// HOME, else USERPROFILE, else "." (a set but non-UTF-8 value falls through).
std::string home_dir();

// <home>/.tavik, or <home>/.tavik-debug when TAVIK_DEBUG is exactly "1".
// Reads the environment on every call; creates nothing.
UserDataDir user_data_dir();

// `relative` below `base`. A ".." component or an absolute `relative` is a
// programming error and stops the program.
std::string user_data_path(std::string_view base, std::string_view relative);

// True when the variable is set to exactly "1".
bool env_flag(const char* name);

// The variable's value when set and valid UTF-8.
bool env_text(const char* name, std::string* out);

}  // namespace tavik
