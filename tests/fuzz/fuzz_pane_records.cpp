// libFuzzer target: the pane transfer records a page sends (detach, drag and
// drop, drag metadata), from any JSON.
#include "windows/pane_records.h"
#include "core/commands.h"

#include <cstddef>
#include <cstdint>
#include <exception>

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json value = Json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  // A bad record is refused with ReadError; anything else escaping is a fault.
  try {
    (void)read_pane_detach_payload(value);
  } catch (const ReadError&) {
  }
  try {
    (void)to_json(read_pane_drag_drop_payload(value));
  } catch (const ReadError&) {
  }
  try {
    (void)to_json(read_pane_drag_meta(value));
  } catch (const ReadError&) {
  }
  return 0;
}
