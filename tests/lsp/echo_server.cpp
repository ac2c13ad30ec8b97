// A stand-in language server. Reads Content-Length frames on standard input
// and, for each body:
//   "exit"        ends with exit code 3;
//   "stall"       stops reading its input for good (it still answers nothing);
//   "close-input" closes its input, answers "input closed" and lives on;
//   "cwd"         answers "cwd:" and its current folder;
//   "child"       starts a grandchild that sleeps, holding the output, and answers "child:" and its pid;
//   "detached"    the same in a session of its own (out of the server's process group) with its
//                 streams closed, answering "detached:" and its pid;
//   "stderr:TEXT" writes TEXT to standard error;
//   "garbage"     writes a frame without a length;
//   "huge"        starts a frame longer than any client takes;
//   a shutdown request writes "shutdown asked" to standard error;
//   anything else is answered with the same body, with a Content-Type header.
// Ends with exit code 0 when its input ends.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void send(const std::string& body) {
  std::string frame = "Content-Length: " + std::to_string(body.size()) +
                      "\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" + body;
  size_t off = 0;
  while (off < frame.size()) {
    ssize_t n = ::write(1, frame.data() + off, frame.size() - off);
    if (n <= 0) std::exit(1);
    off += static_cast<size_t>(n);
  }
}

void handle(const std::string& body) {
  if (body == "exit") std::exit(3);
  if (body == "stall") {
    for (;;) ::pause();
  }
  if (body == "close-input") {
    ::close(0);
    send("input closed");
    for (;;) ::pause();
  }
  if (body == "cwd") {
    char buf[4096];
    send(std::string("cwd:") + (::getcwd(buf, sizeof buf) ? buf : "?"));
    return;
  }
  if (body == "child") {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    send("child:" + std::to_string(pid));
    return;
  }
  if (body == "detached") {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      for (int fd = 0; fd < 3; ++fd) ::close(fd);
      for (;;) ::pause();
    }
    send("detached:" + std::to_string(pid));
    return;
  }
  if (body == "garbage" || body == "huge") {
    std::string frame = body == "garbage" ? "Content-Type: text/plain\r\n\r\nnonsense"
                                          : "Content-Length: 99999999999\r\n\r\nxxxx";
    (void)!::write(1, frame.data(), frame.size());
    return;
  }
  if (body.find("\"method\":\"shutdown\"") != std::string::npos) {
    (void)!::write(2, "shutdown asked\n", 15);
    return;
  }
  if (body.rfind("stderr:", 0) == 0) {
    std::string text = body.substr(7) + "\n";
    (void)!::write(2, text.data(), text.size());
    return;
  }
  send(body);
}

}  // namespace

int main() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    for (;;) {
      size_t sep = buf.find("\r\n\r\n");
      if (sep == std::string::npos) break;
      size_t colon = buf.find(':');
      size_t length = std::strtoul(buf.c_str() + colon + 1, nullptr, 10);
      if (buf.size() < sep + 4 + length) break;
      std::string body = buf.substr(sep + 4, length);
      buf.erase(0, sep + 4 + length);
      handle(body);
    }
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) return 0;
    buf.append(chunk, static_cast<size_t>(n));
  }
}
