// The automation probe: start-up marks and script results recorded by the
// page, and (with TAVIK_PROBE=1) a loopback line protocol for test drivers.
// Also the crash probe that reports segmentation faults in probe mode.
#pragma once

#include "platform/app.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavik {

class ProbeState {
 public:
  ProbeState();

  struct Mark {
    std::string name;
    uint64_t epoch_ms;
  };

  void mark(std::string name);
  std::vector<Mark> marks() const;

  struct Slot {
    std::optional<std::string> value;
  };
  // An evaluation waiting for its result: `begin` registers it under a new
  // token, the page's probe_result delivers it (and drops the entry), `wait`
  // collects it from the slot the waiter holds.
  struct Evaluation {
    std::string token;
    std::shared_ptr<Slot> slot;
  };
  Evaluation begin();
  void deliver(const std::string& token, std::string value);
  std::optional<std::string> wait(const Evaluation& evaluation, std::chrono::milliseconds timeout);
  void forget(const std::string& token);

 private:
  uint64_t now_ms() const;

  std::chrono::steady_clock::time_point started_at_;
  uint64_t start_epoch_ms_;
  mutable std::mutex marks_mutex_;
  std::vector<Mark> marks_;

  std::mutex pending_mutex_;
  std::condition_variable pending_cv_;
  std::map<std::string, std::shared_ptr<Slot>> pending_;
  std::atomic<uint64_t> next_token_{0};
};

// Answers one probe request line (without the connection around it).
// Exposed for tests; the listener calls it for every connection.
std::string probe_handle_request(App& app, ProbeState& state, const std::string& line);

// The evaluation script around a request's js text.
std::string probe_eval_script(const std::string& js, const std::string& token);

// Starts the listener thread on 127.0.0.1:43117 when TAVIK_PROBE is exactly "1".
void start_dev_probe(App& app);

// Same-user check of a loopback TCP peer (by its live socket's uid in
// /proc/net/tcp): false when the peer is another user's or has closed.
bool loopback_peer_is_same_user(int fd);

// Installs the SIGSEGV/SIGBUS reporter (probe mode only).
void install_crash_probe();

}  // namespace tavik
