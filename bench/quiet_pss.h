// PSS as on a quiet machine: the kernel divides a page among every process
// that maps it, so other programs using GTK, WebKit or Mesa (other builds,
// tests, benches, their X servers) move the program's PSS by tens of MiB from
// run to run on a shared machine. Here a page is divided among the processes
// mapping it less those of other programs that load GTK, WebKit or Mesa's
// software driver; what the rest of the system shares (libc, GLib with its
// daemons) still divides as usual.
//
// Read from /proc/<pid>/pagemap (page frame numbers need root),
// /proc/kpagecount and /proc/kpageflags (the shared zero page is left out, as
// smaps does).
#pragma once

#include "e2e/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavik::bench {

// The processes whose process group is `pgid`: the program and its helpers.
inline std::vector<int> group_pids(int pgid) {
  std::vector<int> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid > 0 && getpgid(pid) == pgid) out.push_back(pid);
  }
  closedir(d);
  return out;
}

struct PageRange {
  unsigned long start = 0, end = 0;
};

// The frame numbers of the pages present in `ranges` of process `pid`, one
// vector per range; empty vectors where pagemap cannot be read.
inline std::vector<std::vector<uint64_t>> present_frames(int pid, const std::vector<PageRange>& ranges) {
  std::vector<std::vector<uint64_t>> out(ranges.size());
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<uint64_t> entries;
  for (size_t r = 0; r < ranges.size(); ++r) {
    const unsigned long first = ranges[r].start / page, count = (ranges[r].end - ranges[r].start) / page;
    for (unsigned long done = 0; done < count;) {
      const unsigned long n = std::min<unsigned long>(count - done, 1 << 16);
      entries.resize(n);
      const ssize_t got = ::pread(fd, entries.data(), n * 8, static_cast<off_t>((first + done) * 8));
      if (got <= 0) break;
      for (ssize_t i = 0; i < got / 8; ++i) {
        const uint64_t e = entries[static_cast<size_t>(i)];
        const uint64_t pfn = e & ((1ull << 55) - 1);
        if ((e >> 63) & 1 && pfn != 0) out[r].push_back(pfn);
      }
      done += static_cast<unsigned long>(got / 8);
    }
  }
  ::close(fd);
  return out;
}

// One 64-bit word per page frame from /proc/kpagecount or /proc/kpageflags.
class FrameTable {
 public:
  explicit FrameTable(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~FrameTable() {
    if (fd_ >= 0) ::close(fd_);
  }
  FrameTable(const FrameTable&) = delete;
  FrameTable& operator=(const FrameTable&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint64_t operator[](uint64_t pfn) const {
    uint64_t word = 0;
    if (fd_ < 0 || ::pread(fd_, &word, 8, static_cast<off_t>(pfn * 8)) != 8) return 0;
    return word;
  }

 private:
  int fd_;
};

// How many processes outside `group` that load GTK, WebKit or Mesa map each
// frame of their files. The bench's own X server (a child of this process)
// loads Mesa on a quiet machine too and is kept.
inline std::unordered_map<uint64_t, int> frames_of_other_programs(const std::set<int>& group) {
  std::unordered_map<uint64_t, int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0 || group.count(pid) || e2e::parent_of(pid) == ::getpid()) continue;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<PageRange> files;
    bool toolkit = false;
    std::string line;
    while (std::getline(maps, line)) {
      const auto slash = line.find('/');
      if (slash == std::string::npos) continue;
      toolkit |= line.find("libgtk-4.so", slash) != std::string::npos ||
                 line.find("libwebkitgtk-6.0.so", slash) != std::string::npos ||
                 line.find("/dri/swrast_dri.so", slash) != std::string::npos;
      const auto dash = line.find('-');
      files.push_back({std::stoul(line.substr(0, dash), nullptr, 16),
                       std::stoul(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16)});
    }
    if (!toolkit) continue;
    std::set<uint64_t> seen;
    for (const auto& v : present_frames(pid, files))
      for (uint64_t pfn : v)
        if (seen.insert(pfn).second) ++out[pfn];
  }
  ::closedir(d);
  return out;
}

// KiB of each range of each process (by pid, in the order given), as PSS on a
// machine where no other program loads GTK or WebKit.
inline std::map<int, std::vector<double>> quiet_pss_kib(const std::map<int, std::vector<PageRange>>& ranges_by_pid) {
  const double page_kib = static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
  std::map<int, std::vector<std::vector<uint64_t>>> frames;
  std::unordered_map<uint64_t, int> own_mappers;
  std::set<int> group;
  for (const auto& [pid, ranges] : ranges_by_pid) {
    group.insert(pid);
    auto& f = frames[pid] = present_frames(pid, ranges);
    std::set<uint64_t> seen;
    for (const auto& v : f)
      for (uint64_t pfn : v)
        if (seen.insert(pfn).second) ++own_mappers[pfn];
  }
  const auto others = frames_of_other_programs(group);
  const FrameTable counts("/proc/kpagecount"), flags("/proc/kpageflags");
  std::unordered_map<uint64_t, double> share;  // KiB a mapping of the frame counts for
  for (const auto& [pfn, own] : own_mappers) {
    if ((flags[pfn] >> 24) & 1) {  // the zero page
      share[pfn] = 0;
      continue;
    }
    const auto it = others.find(pfn);
    const long mapped = static_cast<long>(counts[pfn]) - (it == others.end() ? 0 : it->second);
    share[pfn] = page_kib / static_cast<double>(std::max<long>(own, mapped));
  }
  std::map<int, std::vector<double>> out;
  for (const auto& [pid, per_range] : frames) {
    auto& kib = out[pid];
    for (const auto& v : per_range) {
      double sum = 0;
      for (uint64_t pfn : v) sum += share[pfn];
      kib.push_back(sum);
    }
  }
  return out;
}

}  // namespace tavik::bench

namespace tavik::bench {

// The mapped ranges of process `pid`, from /proc/<pid>/maps.
inline std::vector<PageRange> mapped_ranges(int pid) {
  std::vector<PageRange> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto dash = line.find('-');
    if (dash == std::string::npos) continue;
    out.push_back({std::stoul(line.substr(0, dash), nullptr, 16),
                   std::stoul(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16)});
  }
  return out;
}

// The quiet machine's PSS in KiB of processes `pids` together.
inline double quiet_pss_total_kib(const std::vector<int>& pids) {
  std::map<int, std::vector<PageRange>> ranges;
  for (int pid : pids) ranges[pid] = mapped_ranges(pid);
  double total = 0;
  for (const auto& [pid, kib] : quiet_pss_kib(ranges))
    for (double k : kib) total += k;
  return total;
}

}  // namespace tavik::bench
