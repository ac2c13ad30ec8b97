// libFuzzer target: a language server's output in pieces of any size through
// the frame decoder; every message it answers is whole UTF-8 and re-encodes.
#include "core/utf8.h"
#include "lsp/framing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lsp::FrameDecoder decoder;
  size_t i = 0;
  while (i < size) {
    size_t len = data[i++];
    if (len > size - i) len = size - i;
    for (auto& m : lsp::decode_lsp_frames(decoder, std::string_view(reinterpret_cast<const char*>(data) + i, len))) {
      if (!utf8::valid(m)) std::abort();
      lsp::FrameDecoder again;
      auto back = lsp::decode_lsp_frames(again, lsp::encode_lsp_frame(m));
      if (back.size() != 1 || back[0] != m) std::abort();
    }
    i += len;
  }
  return 0;
}
