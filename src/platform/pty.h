// Pseudo-terminals: a shell started in a new pty (openpty, fork, execve) and
// the handles the rest of the program keeps of it.
//
// Every handle owns its own duplicate of the master fd, so each can be
// dropped on its own thread without closing an fd another thread still uses.
// The master is non-blocking: reads and writes wait in poll, which lets a
// dropped master wake its reader and a dropped writer stop its thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik {

struct PtyCommand {
  std::string program;            // an absolute path; becomes argv[0]
  std::vector<std::string> args;  // after argv[0]
  // Set on top of the program's own environment, in this order.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset;  // inherited variables the child must not see
  std::string cwd;
};

struct PtyShared;
struct ChildState;

// The output side, owned by the session's reader thread.
class PtyReader {
 public:
  // `shell_fd`, when given, is a pidfd of the shell (owned by the reader).
  PtyReader(int fd, std::shared_ptr<PtyShared> shared, int shell_fd = -1);
  PtyReader(PtyReader&&) noexcept;
  ~PtyReader();
  // Blocks until output arrives. Answers the byte count; 0 at the end of the
  // output (EIO once the slave side is closed by every process), on a read
  // error, or once the session's master has been dropped. The output also
  // ends with the shell: a background job it left may hold the terminal open
  // for good, so once the shell is gone what is left is read until the
  // terminal stays quiet for a moment, or for a short while at most.
  // `before_wait`, when set, runs each time no output is there to read and
  // the reader is about to wait for some. While the master holds the output
  // back, nothing is read.
  size_t read(char* buffer, size_t size, const std::function<void()>& before_wait = {});

 private:
  // False once the master is gone.
  bool wait_while_held(const std::function<void()>& before_wait);

  int fd_ = -1;
  std::shared_ptr<PtyShared> shared_;
  int shell_fd_ = -1;
  bool shell_gone_ = false;
  std::chrono::steady_clock::time_point drain_end_{};
};

// The input side: bytes are queued in order and written by a thread of the
// writer's own, so a program that does not read its input (a large paste into
// a program that echoes) never blocks the caller.
class PtyWriter {
 public:
  explicit PtyWriter(int fd);
  ~PtyWriter();  // stops the thread; bytes not yet written are dropped
  PtyWriter(const PtyWriter&) = delete;
  PtyWriter& operator=(const PtyWriter&) = delete;

  // Never blocks. Answers the system's text once a write has failed.
  std::optional<std::string> write(std::string_view bytes);
  // Bytes accepted but not yet written (for tests and diagnostics).
  size_t pending() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The master as the session keeps it: size changes. Dropping it wakes the
// reader, which then ends.
class PtyMaster {
 public:
  PtyMaster(int fd, std::shared_ptr<PtyShared> shared);
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  std::optional<std::string> resize(uint16_t rows, uint16_t cols);
  // While held, the reader reads nothing: the kernel's buffer fills and the
  // programs writing to the terminal block, as on a terminal that stopped
  // drawing. Never blocks; the reader goes on at once when let go.
  void hold_output(bool hold);
  bool output_held() const;
  // The terminal's current size (rows, cols), for tests.
  std::optional<std::pair<uint16_t, uint16_t>> size() const;

 private:
  int fd_ = -1;
  std::shared_ptr<PtyShared> shared_;
};

// Waits for the shell; owned by the reader thread.
class PtyChild {
 public:
  explicit PtyChild(std::shared_ptr<ChildState> state);
  // Blocks until the shell has exited; answers its exit code (128 + the
  // signal number when a signal ended it), or none when waiting failed.
  std::optional<uint32_t> wait();
  int pid() const;
  // Hangs up the jobs the shell left in its session, as closing the
  // terminal does (one that ignores hang-ups, as nohup arranges, lives on).
  // For after the shell has ended.
  void hang_up_jobs();

 private:
  std::shared_ptr<ChildState> state_;
};

// Ends the shell's process group: a hang-up first, so the shell can pass it
// to its jobs as on a closed terminal, then SIGKILL for a group still alive
// after two seconds. Safe after the shell has been reaped: the pid is only
// signalled while the shell (or its zombie) still holds it.
class PtyKiller {
 public:
  explicit PtyKiller(std::shared_ptr<ChildState> state);
  void kill();

 private:
  std::shared_ptr<ChildState> state_;
};

struct PtySpawned {
  std::unique_ptr<PtyMaster> master;
  std::unique_ptr<PtyWriter> writer;
  std::unique_ptr<PtyReader> reader;
  std::unique_ptr<PtyChild> child;
  std::unique_ptr<PtyKiller> killer;
};

// An open pty pair before the shell starts.
class Pty {
 public:
  // Opens a pty of that size with IUTF8 set. None with `*error` set on failure.
  static std::optional<Pty> open(uint16_t rows, uint16_t cols, std::string* error);
  Pty(Pty&&) noexcept;
  Pty& operator=(Pty&&) = delete;
  ~Pty();

  // Starts the command as the session leader of the pty (its controlling
  // terminal), with stdin, stdout and stderr on the slave, every other fd
  // closed and every signal disposition and the signal mask reset. Closes
  // the slave in this process afterwards.
  std::optional<PtySpawned> spawn(const PtyCommand& command, std::string* error);

 private:
  Pty(int master, int slave) : master_(master), slave_(slave) {}
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace tavik
