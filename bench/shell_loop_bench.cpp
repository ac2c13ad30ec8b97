// A loop typed at a bash prompt, in bash as Tavik starts it (its integration
// script, the output through the OSC tap) beside plain bash, both in a pty of
// their own with the same user file:
//
//   ninja -C build shell_loop_bench && ./build/shell_loop_bench [RC.BASH]
//
// The line is `for i in $(seq 1 N); do :; done`, timed inside the shell
// (EPOCHREALTIME around the loop), nine times each; the medians and the
// best times, their ratios and the folder/command reports the tap forwarded
// for the line are printed. RC.BASH replaces the built-in integration script (to measure
// another version of it).
#include "platform/pty.h"
#include "sessions/context.h"
#include "sessions/osc_tap.h"
#include "sessions/shell_integration.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

using namespace tavik;

namespace {

constexpr int kIterations = 20000;
constexpr int kRuns = 9;

// One shell in a pty; output is read (and, for Tavik's, tapped) on a thread.
class Shell {
 public:
  Shell(const PtyCommand& command, bool tapped) {
    std::string error;
    auto pty = Pty::open(40, 160, &error);
    std::optional<PtySpawned> s;
    if (pty) s = pty->spawn(command, &error);
    if (!s) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    spawned_ = std::move(*s);
    auto pair = context_channel();
    receiver_.emplace(std::move(pair.receiver));
    reader_ = std::thread([this, tapped, router = std::move(pair.router)] {
      OscTap tap(router, "t1");
      OscParser parser;
      char buf[8192];
      for (size_t n; (n = spawned_.reader->read(buf, sizeof buf)) > 0;) {
        if (tapped) {
          tap.feed(parser, std::string_view(buf, n));
          tap.drain([](const std::string&) {});
        }
        std::lock_guard lock(mutex_);
        out_.append(buf, n);
        cv_.notify_all();
      }
    });
  }
  ~Shell() {
    spawned_.killer->kill();
    spawned_.master.reset();
    reader_.join();
    spawned_.child->wait();
  }

  // Types the line and answers the number it prints as "<T:number>".
  long run(const std::string& line) {
    static const std::regex re("<T:([0-9]+)>");
    size_t from;
    {
      std::lock_guard lock(mutex_);
      from = out_.size();
    }
    spawned_.writer->write(line + "\r");
    std::unique_lock lock(mutex_);
    std::smatch m;
    std::string tail;
    if (!cv_.wait_for(lock, std::chrono::seconds(120), [&] {
          tail = out_.substr(from);
          return std::regex_search(tail, m, re);
        })) {
      std::fprintf(stderr, "no answer to: %s\n", line.c_str());
      std::exit(1);
    }
    return std::stol(m[1]);
  }

  // The context messages forwarded since the last call.
  size_t reports() {
    size_t n = 0;
    while (receiver_->recv_for(200)) ++n;
    return n;
  }

 private:
  PtySpawned spawned_;
  std::optional<ContextReceiver> receiver_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string out_;
};

double median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/tavik-shell-loop-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string home = tmpl;
  std::ofstream(home + "/.bashrc") << "PS1='$ '\n";
  ::setenv("HOME", home.c_str(), 1);

  std::string rc;
  if (argc > 1) {
    rc = argv[1];
  } else {
    auto integration = bash_integration();
    if (!integration) return 1;
    rc = integration->dir + "/rc.bash";
  }

  const std::string loop = "for i in $(seq 1 " + std::to_string(kIterations) + "); do :; done";
  const std::string line = "__s=$EPOCHREALTIME; " + loop +
                           "; __e=$EPOCHREALTIME; printf '\\074T:%s\\076\\n' $(( ${__e/./} - ${__s/./} ))";

  PtyCommand plain_cmd{"/bin/bash", {"-i"}, {{"TERM", "xterm-256color"}}, {}, home};
  PtyCommand tavik_cmd{"/bin/bash",
                       {"--rcfile", rc, "-i"},
                       {{"TERM", "xterm-256color"}, {"TAVIK_USER_BASHRC", home + "/.bashrc"}},
                       {},
                       home};
  // A fresh pair of shells for every run (a plain bash grows slower over
  // many such lines), the two in turns.
  std::vector<long> plain_us, tavik_us;
  size_t reports = 0;
  for (int i = 0; i < kRuns; ++i) {
    Shell plain(plain_cmd, false);
    Shell tavik(tavik_cmd, true);
    // Start-up and the first prompt are done once a first line answers.
    plain.run("printf '\\074T:%s\\076\\n' 1");
    tavik.run("printf '\\074T:%s\\076\\n' 1");
    tavik.reports();
    if (i % 2) {
      plain_us.push_back(plain.run(line));
      tavik_us.push_back(tavik.run(line));
    } else {
      tavik_us.push_back(tavik.run(line));
      plain_us.push_back(plain.run(line));
    }
    reports = std::max(reports, tavik.reports());
  }
  double p = median(plain_us), t = median(tavik_us);
  double pmin = static_cast<double>(*std::min_element(plain_us.begin(), plain_us.end()));
  double tmin = static_cast<double>(*std::min_element(tavik_us.begin(), tavik_us.end()));
  std::printf("loop of %d at the prompt, %d runs: plain bash median %.1f ms (best %.1f), Tavik bash median %.1f ms "
              "(best %.1f); ratio of medians %.2f, of bests %.2f\n",
              kIterations, kRuns, p / 1000, pmin / 1000, t / 1000, tmin / 1000, t / p, tmin / pmin);
  std::printf("reports forwarded for the line: %zu at most\n", reports);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
