/*
 * Opens WebKitGTK at run time and fills a table of function pointers, one for each call the
 * program lists. load_web_engine does this once under a once_flag and keeps the outcome, so a
 * failure is remembered rather than tried again. web_engine builds on it and ends the program when
 * there is no table to give.
 */
#include "platform/web_engine.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>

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
  std::atomic<bool> done{false};  // loaded, with every call found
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
// A missing name does not stop the search, so the error lists all of them at once.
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
  // Stored last: a thread that reads true with acquire also sees the filled table.
  l.done.store(true, std::memory_order_release);
}

}  // namespace

bool load_web_engine(std::string* error) {
  Loaded& l = loaded();
  std::call_once(l.once, [&l] { load(l); });
  if (!l.ok && error) *error = l.error;
  return l.ok;
}

bool web_engine_loaded() { return loaded().done.load(std::memory_order_acquire); }

const WebEngine& web_engine() {
  if (std::string why; !load_web_engine(&why)) {
    std::fprintf(stderr, "[tavik] cannot load the web view: %s\n", why.c_str());
    std::exit(101);
  }
  return loaded().engine;
}

}  // namespace tavik
