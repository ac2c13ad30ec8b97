// The guardian of one language server: a small process (the program run
// again with `kGuardArgument`) that starts the server as its child and ends
// it, and every process the server started, once the program is gone, however
// the program ended. A killed program cannot end them itself, and the kernel's
// parent-death signal reaches only a direct child: the guardian is a child
// subreaper, so whatever the server leaves behind is handed to it, not to init.
//
// The program's side of the bargain, with the server's three streams as the
// guardian's 0, 1 and 2:
//   fd 3, the life line: the guardian reads the server's command from it
//     (`encode_guard_command`), then waits; its end (the program closed it or
//     died) makes the guardian end the server's process group and every
//     descendant, reap them and exit.
//   fd 4, the start report: closed unwritten once the server runs; else the
//     errno of the failed start (4 bytes) is written before it closes.
// The guardian's exit code is that of a server that ended by itself; one
// ended by a signal, or at the life line's end, ends the guardian by SIGKILL
// (no exit code).
#pragma once

#include <string>
#include <vector>

namespace tavik::lsp {

inline constexpr const char* kGuardArgument = "--lsp-guard";
inline constexpr int kGuardLifeFd = 3;
inline constexpr int kGuardReportFd = 4;

// The command as the life line carries it: the count of words, then each
// word, all ended by NUL bytes.
std::string encode_guard_command(const std::vector<std::string>& argv);

// The guardian's main (the arguments after `kGuardArgument`; none are used).
int guard_main();

}  // namespace tavik::lsp
