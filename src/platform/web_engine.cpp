#include "platform/web_engine.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tavik {
namespace {

// The library of the headers the program is built against (the name only
// changes with its interface).
constexpr const char* kLibrary = "libwebkitgtk-6.0.so.4";

struct Loaded {
  std::once_flag once;
  bool ok = false;
  std::string error;
  WebEngine engine;
};

Loaded& loaded() {
  static Loaded l;
  return l;
}

void load(Loaded& l) {
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    l.error = why ? why : std::string("cannot load ") + kLibrary;
    return;
  }
  std::string missing;
#define TAVIK_WEB_ENGINE_FIND(name)                                                        \
  if (!(l.engine.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)))) \
    missing += (missing.empty() ? "" : ", ") + std::string(#name);
  TAVIK_WEB_ENGINE_CALLS(TAVIK_WEB_ENGINE_FIND)
#undef TAVIK_WEB_ENGINE_FIND
  if (!missing.empty()) {
    l.error = std::string(kLibrary) + " lacks " + missing;
    return;
  }
  l.ok = true;
}

}  // namespace

bool load_web_engine(std::string* error) {
  Loaded& l = loaded();
  std::call_once(l.once, [&l] { load(l); });
  if (!l.ok && error) *error = l.error;
  return l.ok;
}

void load_web_engine_soon() {
  try {
    std::thread([] { load_web_engine(nullptr); }).detach();
  } catch (const std::system_error&) {
    // It is loaded when first needed instead.
  }
}

const WebEngine& web_engine() {
  if (std::string why; !load_web_engine(&why)) {
    std::fprintf(stderr, "[tavik] cannot load the web view: %s\n", why.c_str());
    std::exit(101);
  }
  return loaded().engine;
}

}  // namespace tavik
