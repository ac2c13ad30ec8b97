// libFuzzer target: agent signal texts, as hooks and OSC 777 send them, applied
// one after another to one record.
#include "agent/agent_state.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  AgentRecord record;
  // Lines are signals.
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    (void)parse_agent_signal(line);
    if (auto update = apply_agent_signal(record, line)) (void)agent_state_payload("t1", *update);
    (void)sanitize_session_id(line);
    (void)agent_busy(record);
    start = end + 1;
  }
  (void)serialize_agent_state(record.state);
  return 0;
}
