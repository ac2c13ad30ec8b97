// Throughput of a session's output path: bytes a second from the pty through
// the reader (OSC tap, UTF-8 decoding, replay, an attached channel) beside a
// plain drain of the same kind of pty.
//
//   ninja -C build pty_output_bench && ./build/pty_output_bench [FILE...]
//
// Without files it writes 32 MiB of printable lines and 16 MiB of mixed
// UTF-8 into a temporary folder. Each case runs `cat FILE` in a fresh pty,
// three times; the median is printed.
#include "sessions/pty.h"
#include "sessions/registry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace tavik;

namespace {

// The smallest framework the reader needs: events are dropped.
class BenchApp : public App {
 public:
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void emit_all(std::string_view, const Json&) override {}
  bool post_main(std::function<void()> work) override {
    work();
    return true;
  }
  bool on_main_thread() const override { return true; }
  WindowPtr window(std::string_view) const override { return nullptr; }
  std::vector<WindowPtr> windows() const override { return {}; }
  WindowPtr create_window(const WindowOptions&, std::string*) override { return nullptr; }
  ChannelPtr channel(const Json&, const WindowPtr&) override { return nullptr; }
  void exit(int) override {}
};

// Counts what a page view would receive, as the framework would see it: the
// message serialised.
class CountingChannel : public Channel {
 public:
  void send(const Json& message) override { bytes += message.dump().size(); }
  std::atomic<size_t> bytes{0};
};

PtySpawned spawn_cat(const std::string& file) {
  std::string error;
  auto pty = Pty::open(60, 200, &error);
  if (!pty) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  PtyCommand c;
  c.program = "/bin/cat";
  c.args = {file};
  auto s = pty->spawn(c, &error);
  if (!s) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return std::move(*s);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// MiB/s of reading the pty to its end and nothing else.
double plain_drain(const std::string& file, size_t* total) {
  PtySpawned s = spawn_cat(file);
  std::vector<char> buffer(8192);
  auto start = std::chrono::steady_clock::now();
  size_t n, bytes = 0;
  while ((n = s.reader->read(buffer.data(), buffer.size())) > 0) bytes += n;
  double t = seconds_since(start);
  s.child->wait();
  *total = bytes;
  return bytes / t / (1 << 20);
}

std::atomic<size_t> g_fed{0};
void count_feed(App&, const std::string&, const std::string& text) { g_fed += text.size(); }

// MiB/s of the session's reader with a page view attached, or with the
// output going to a native pane's feed instead.
double session_path(const std::string& file, size_t* total, bool native = false) {
  BenchApp app;
  auto registry = std::make_shared<Registry>();
  app.manage(registry);
  auto channel = std::make_shared<CountingChannel>();
  PtySpawned s = spawn_cat(file);
  {
    Session session;
    if (native) {
      set_pane_output_feed(count_feed);
      session.native_pane = true;
    } else {
      session.output_channel = channel;
    }
    session.master = std::move(s.master);
    session.writer = std::move(s.writer);
    std::lock_guard lock(registry->mutex);
    registry->sessions.emplace("t1", std::move(session));
  }
  auto pair = context_channel();
  ReaderStart start{&app, OscTap(pair.router, "t1"), OscParser(), "t1", std::move(s.reader), std::move(s.child)};
  auto begin = std::chrono::steady_clock::now();
  std::thread reader(pty_reader_loop, std::move(start));
  reader.join();
  double t = seconds_since(begin);
  size_t replay = 0;
  with_session(*registry, "t1", [&](Session& session) { replay = session.replay.size(); });
  *total = channel->bytes;
  (void)replay;
  remove_session(*registry, "t1");
  return std::filesystem::file_size(file) / t / (1 << 20);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void write_inputs(const std::string& dir, std::vector<std::string>* files) {
  std::mt19937 rng(1);
  {
    std::string path = dir + "/lines.txt";
    std::ofstream out(path, std::ios::binary);
    size_t written = 0;
    std::string line;
    while (written < (32u << 20)) {
      line.assign(1 + rng() % 200, ' ');
      for (auto& ch : line) ch = static_cast<char>(0x20 + rng() % 95);
      line += '\n';
      out << line;
      written += line.size();
    }
    files->push_back(path);
  }
  {
    std::string path = dir + "/unicode.txt";
    std::ofstream out(path, std::ios::binary);
    const char* pieces[] = {"abc ", "\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\xA7\xA0", "\x1b[31m", "\x1b[0m",
                            "\x1b]7;file:///tmp\x07", "\n"};
    size_t written = 0;
    while (written < (16u << 20)) {
      const char* p = pieces[rng() % 8];
      out << p;
      written += std::strlen(p);
    }
    files->push_back(path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  std::string dir;
  if (files.empty()) {
    char tmpl[] = "/tmp/tavik-pty-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    write_inputs(dir, &files);
  }
  std::printf("%-28s %12s %14s %14s %14s\n", "input", "MiB", "drain MiB/s", "session MiB/s", "native MiB/s");
  for (const auto& f : files) {
    std::vector<double> drain, session, native;
    size_t drained = 0, sent = 0;
    for (int i = 0; i < 3; ++i) {
      drain.push_back(plain_drain(f, &drained));
      session.push_back(session_path(f, &sent));
      native.push_back(session_path(f, &sent, true));
    }
    std::printf("%-28s %12.1f %14.1f %14.1f %14.1f\n", std::filesystem::path(f).filename().c_str(),
                std::filesystem::file_size(f) / double(1 << 20), median(drain), median(session), median(native));
  }
  if (!dir.empty()) std::filesystem::remove_all(dir);
  return 0;
}
