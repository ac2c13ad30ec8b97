// Child processes that run to their end: git, gh, installers, version probes.
// One poll loop writes standard input and drains both outputs together, so a
// chatty child never blocks on a full pipe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik {

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it holds a "/"
  std::string cwd;                // empty: the program's own folder
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the inherited environment
  std::optional<std::string> stdin_data;  // none: standard input is /dev/null
  size_t max_output = 8u << 20;           // bytes kept of each output; the rest is drained and dropped
  bool capture_stderr = true;
  bool new_process_group = false;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when a signal ended the child
  int signal = 0;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
};

// Runs the child to its end. Answers none with `*error` set to the system's
// text when it cannot be started.
std::optional<ProcessResult> run_process(const ProcessOptions& options, std::string* error);

// Sets a variable in the program's own environment for itself (a library's
// tuning) when the user has not set it. Such variables are the program's, not
// the user's: shells never inherit them.
void set_own_environment_variable(const std::string& name, const std::string& value);
std::vector<std::string> own_environment_variables();

// Gives a variable set by set_own_environment_variable a new value for the
// processes started from now on; the user's variables stay as they are.
// The variable keeps its place in the environment, so a thread reading it
// meanwhile sees the old value or the new one.
void change_own_environment_variable(const std::string& name, const std::string& value);

// The environment ("NAME=value") without the variables the program set for
// itself: what a new run of the program must start from, or it would take
// them for the user's.
std::vector<std::string> user_environment();

// Finds a program on PATH the way the shell would; empty when absent.
std::string find_on_path(const std::string& name);

}  // namespace tavik
