// A process's line in /proc/<pid>/stat.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tavik {

// The fields after the command's closing parenthesis ("S 1 1234 ..."),
// starting with the state; empty when the process is gone. Read with read(2):
// a process that ends between the open and the read fails the read with ESRCH,
// which a stream buffer throws out of its caller.
inline std::string proc_stat_fields(long pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return {};
  const std::string line(buf, static_cast<size_t>(n));
  const auto paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return {};
  return line.substr(paren + 2);
}

}  // namespace tavik
