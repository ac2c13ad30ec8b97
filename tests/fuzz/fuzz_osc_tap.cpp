// libFuzzer target: a session's raw output in pieces of any size through the
// OSC tap, as the output reader feeds it.
#include "sessions/context.h"
#include "sessions/osc_tap.h"

#include <cstddef>
#include <cstdint>

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pair = context_channel();
  OscTap tap(pair.router, "t1");
  OscParser parser;
  size_t i = 0;
  while (i < size) {
    // The first byte of each piece gives its length.
    size_t len = data[i++];
    if (len > size - i) len = size - i;
    tap.feed(parser, std::string_view(reinterpret_cast<const char*>(data) + i, len));
    tap.drain([](const std::string& signal) { (void)signal; });
    i += len;
    while (pair.receiver.recv_for(0)) {
    }
  }
  return 0;
}
