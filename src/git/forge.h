// Runs the GitHub command-line tool for the page's pull-request panes. The
// page builds every argument list; we only run gh once and hand back both
// outputs and the exit code.
#pragma once

#include "platform/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavik {

// At most this many gh processes run at the same moment in the process.
inline constexpr unsigned kGhSlots = 2;

struct GhRunResult {
  std::string out;  // the first 8 MiB of standard output, decoded lossily
  std::string err;  // the same for standard error
  int32_t exit_code = 0;
};

// Runs gh with `args` in `cwd`, feeding `stdin_text` whole (then closing it)
// when given, else /dev/null. Any exit code is an answer; none with `*error`
// set to the system's text when gh cannot be started. Blocks while both
// slots are taken.
std::optional<GhRunResult> run_gh(const std::string& cwd, const std::vector<std::string>& args,
                                  const std::optional<std::string>& stdin_text, std::string* error);

// {stdout, stderr, exitCode}
Json serialize_gh_run_result(const GhRunResult& result);

}  // namespace tavik
