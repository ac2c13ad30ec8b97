// The pty reader under a flood: a read takes what already waits behind the
// line discipline's few KiB, and nothing is lost or reordered on the way.
#include "platform/pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace tavik::testing {
namespace {

TEST(PtyReader, ASlowReaderGetsWhatWaitedInOrder) {
  std::string error;
  auto pty = Pty::open(24, 80, &error);
  ASSERT_TRUE(pty) << error;
  PtyCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "seq 1 60000"};
  command.cwd = "/";
  auto spawned = pty->spawn(command, &error);
  ASSERT_TRUE(spawned) << error;

  std::string out;
  size_t largest = 0;
  std::vector<char> buffer(64u << 10);
  for (size_t n; (n = spawned->reader->read(buffer.data(), buffer.size())) > 0;) {
    out.append(buffer.data(), n);
    largest = std::max(largest, n);
    // Slower than seq writes: its output backs up in the kernel meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  spawned->child->wait();

  std::string expected;
  for (int i = 1; i <= 60000; ++i) expected += std::to_string(i) + "\r\n";
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << "output differs from seq's";
  EXPECT_GE(largest, size_t{32} << 10) << "each read took only what one read of the pty gives";
}

}  // namespace
}  // namespace tavik::testing
