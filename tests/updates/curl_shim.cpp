// A libcurl.so.4 that passes every call to the system's libcurl but answers
// "unknown option" for the one option named by TAVIK_TEST_CURL_REFUSE (its
// number): a libcurl built without that feature, for the HTTPS client's tests.
// Plain function definitions below: no type-checking macros in their place.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>

namespace {

void* real(const char* name) {
  static void* lib = dlopen(TAVIK_REAL_LIBCURL, RTLD_NOW | RTLD_LOCAL);
  return lib ? dlsym(lib, name) : nullptr;
}

template <typename F>
F fn(const char* name) {
  return reinterpret_cast<F>(real(name));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return fn<CURLcode (*)(long)>("curl_global_init")(flags); }
CURL* curl_easy_init() { return fn<CURL* (*)()>("curl_easy_init")(); }
void curl_easy_cleanup(CURL* c) { fn<void (*)(CURL*)>("curl_easy_cleanup")(c); }
CURLcode curl_easy_perform(CURL* c) { return fn<CURLcode (*)(CURL*)>("curl_easy_perform")(c); }
const char* curl_easy_strerror(CURLcode code) { return fn<const char* (*)(CURLcode)>("curl_easy_strerror")(code); }

CURLcode curl_easy_getinfo(CURL* c, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return fn<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo")(c, info, out);
}

// Every option value is a long, a pointer or a curl_off_t: one register wide here.
CURLcode curl_easy_setopt(CURL* c, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  void* value = va_arg(ap, void*);
  va_end(ap);
  if (const char* refuse = std::getenv("TAVIK_TEST_CURL_REFUSE"); refuse && std::atol(refuse) == option)
    return CURLE_UNKNOWN_OPTION;
  return fn<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt")(c, option, value);
}

}  // extern "C"
