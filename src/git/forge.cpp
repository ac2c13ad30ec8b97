/*
 * Builds a gh process from a folder, arguments and optional input, runs it under a process-wide
 * slot limit, and turns the outcome into JSON for the page.
 */
#include "forge.h"

#include "core/os_error.h"
#include "core/utf8.h"
#include "git/cli.h"
#include "platform/process.h"

#include <cerrno>
#include <cstring>

namespace tavik {

std::optional<GhRunResult> run_gh(const std::string& cwd, const std::vector<std::string>& args,
                                  const std::optional<std::string>& stdin_text, std::string* error) {
  // Static, so that all callers share one set of slots; a local one would limit nothing.
  static ProcessSlots slots(kGhSlots);
  if (cwd.empty()) {  // no folder to run in, as a missing one
    if (error) *error = os_error_text(ENOENT);
    return std::nullopt;
  }
  ProcessOptions o;
  o.argv = {"gh"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = cwd;
  // gh would otherwise ask questions nobody can answer, or mix update notices into its error
  // output.
  o.env = {{"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}};
  o.stdin_data = stdin_text;
  // Held until this function returns, so the slot stays taken while gh runs.
  auto lease = slots.take();
  auto r = run_process(o, error);
  if (!r) return std::nullopt;
  // gh may print bytes that are not UTF-8, which JSON text cannot carry.
  return GhRunResult{utf8::lossy(r->out), utf8::lossy(r->err), r->exit_code};
}

Json serialize_gh_run_result(const GhRunResult& result) {
  return Json{{"stdout", result.out}, {"stderr", result.err}, {"exitCode", result.exit_code}};
}

}  // namespace tavik
