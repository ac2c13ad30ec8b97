// libFuzzer target: the user's keybindings file as the page asks for it. Any
// bytes on disk answer either an error or a text that is valid UTF-8 (the
// answer's JSON must serialise).
#include "core/commands.h"
#include "support/fake_app.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    char tmpl[] = "/tmp/tavik-fuzz-keys-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    ::setenv("HOME", dir.c_str(), 1);
    ::unsetenv("TAVIK_DEBUG");
    std::filesystem::create_directories(dir + "/.tavik");
    return dir;
  }();
  static auto* app = [] {
    auto* a = new testing::FakeApp;
    a->add_window("main");
    return a;
  }();
  std::ofstream(home + "/.tavik/keybindings.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto answer = testing::call(*app, "get_user_keybindings");
  if (!answer.error) (void)answer.value.dump();
  return 0;
}
