// libFuzzer target: one automation probe request line. Requests that would
// wait for a page's answer (label + js) only build their script.
#include "shell/dev_probe.h"
#include "support/fake_app.h"

#include <cstddef>
#include <cstdint>

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* app = [] {
    auto* a = new testing::FakeApp;
    a->add_window("main");
    return a;
  }();
  static auto* state = new ProbeState;
  std::string line(reinterpret_cast<const char*>(data), size);
  Json req = Json::parse(line, nullptr, false);
  if (req.is_object() && req.contains("label") && req.contains("js")) {
    if (req["js"].is_string()) (void)probe_eval_script(req["js"].get<std::string>(), "token");
    return 0;
  }
  (void)probe_handle_request(*app, *state, line);
  return 0;
}
