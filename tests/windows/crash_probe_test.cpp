// The crash probe in a child process that really faults: the report lines,
// and the fault going on to whatever would have handled it without the probe.
#include "shell/dev_probe.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace tavik {
namespace {

// Killed by the fault itself; under AddressSanitizer its own report ends the
// process instead, which is how it would end without the probe as well.
bool ends_as_a_fault(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
  return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

// The address goes through a volatile, so the compiler cannot see it.
void read_at(uintptr_t address) {
  volatile uintptr_t a = address;
  (void)*reinterpret_cast<volatile int*>(a);
}

void read_low_address() {
  install_crash_probe();
  // Not null, so no sanitizer check stands before the fault.
  read_at(0x20);
}

// A read-only page at a known address, so the report can be matched.
constexpr uintptr_t kReadOnlyPage = 0x40000000;

void write_read_only_page() {
  install_crash_probe();
  *reinterpret_cast<volatile char*>(kReadOnlyPage + 8) = 1;
}

TEST(CrashProbeDeathTest, InvalidReadIsReportedWithKindAndTarget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_low_address(), ends_as_a_fault,
              "\\[crash-probe\\] installed\n"
              "\\[crash-probe\\] ACCESS VIOLATION rip=0x[0-9a-f]+ kind=read target=0x20\n"
              "\\[crash-probe\\]   rip: (.+\\+0x[0-9a-f]+|0x[0-9a-f]+ \\(no symbol\\))\n");
}

TEST(CrashProbeDeathTest, WriteToAReadOnlyPageNamesTheAddress) {
  void* page = ::mmap(reinterpret_cast<void*>(kReadOnlyPage), 4096, PROT_READ,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page != reinterpret_cast<void*>(kReadOnlyPage)) GTEST_SKIP() << "the address is taken";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(write_read_only_page(), ends_as_a_fault,
              "\\[crash-probe\\] ACCESS VIOLATION rip=0x[0-9a-f]+ kind=write target=0x40000008\n");
  ::munmap(page, 4096);
}

// A handler that was there first gets the fault after the report.
void earlier_handler(int, siginfo_t* info, void*) {
  char line[64];
  int n = std::snprintf(line, sizeof line, "[test] earlier handler got %#lx\n",
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info->si_addr)));
  (void)!::write(2, line, static_cast<size_t>(n));
  ::_exit(3);
}

// Faults at once on a small stack whose end is followed by an unreadable
// page: the stack scan must stop at the end, or the probe itself faults and
// the earlier handler never runs.
char* g_small_stack = nullptr;
void fault_on_small_stack() {
  read_at(0x30);
}

void fault_near_the_stack_end() {
  struct sigaction sa{};
  sa.sa_sigaction = earlier_handler;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, nullptr);
  install_crash_probe();
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  g_small_stack = static_cast<char*>(::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                            -1, 0));
  ::mprotect(g_small_stack + 2 * page, page, PROT_NONE);
  static ucontext_t main_ctx, small_ctx;
  getcontext(&small_ctx);
  small_ctx.uc_stack.ss_sp = g_small_stack;
  small_ctx.uc_stack.ss_size = 2 * page;
  small_ctx.uc_link = &main_ctx;
  makecontext(&small_ctx, fault_on_small_stack, 0);
  swapcontext(&main_ctx, &small_ctx);
}

TEST(CrashProbeDeathTest, StackScanStopsAtTheStackEndAndTheEarlierHandlerRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fault_near_the_stack_end(), ::testing::ExitedWithCode(3),
              "ACCESS VIOLATION rip=0x[0-9a-f]+ kind=read target=0x30\n(.*\n)*\\[test\\] earlier handler got 0x30\n");
}

TEST(CrashProbeDeathTest, ABreakpointPrintsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_crash_probe();
        std::fputs("[test] raising\n", stderr);
        ::raise(SIGTRAP);
      },
      ::testing::KilledBySignal(SIGTRAP), "installed\n\\[test\\] raising\n$");
}

}  // namespace
}  // namespace tavik
