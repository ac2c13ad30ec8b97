/*
 * Fetches one address over libcurl, either in this process or in a spawned copy of a program that
 * writes the result to its standard output. The in-process path loads the library on demand,
 * applies the limits, and lets the write callback gather the body in a Transfer that lives on the
 * caller's stack. The helper path passes the request as positional arguments, so the list built by
 * the parent and the one parsed by the helper must keep the same order. The answer comes back as
 * one JSON line followed by the raw body.
 */
#include "platform/https.h"

#include "platform/process.h"
#include "version.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

namespace tavik {
namespace {

// libcurl and the TLS stack it pulls in are a dozen of the libraries the
// dynamic loader would map and relocate before main() on every start, and
// only a download needs them: they are loaded on the first one.
struct Curl {
  // The types come from curl.h through decltype, which evaluates nothing, so the program gets no
  // link-time need for libcurl.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
  decltype(&curl_easy_strerror) strerror = nullptr;
};

template <typename F>
bool resolve(void* lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  return *out != nullptr;
}

// The loaded library, or none (with the reason) where it cannot be loaded.
const Curl* curl_library(std::string* error) {
  static Curl curl;
  static std::string failure;
  static std::once_flag once;
  // Threads that arrive during the first load wait for it. A failure is remembered too: later
  // calls get the same text and no second attempt.
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      failure = std::string("the HTTPS client library could not be loaded: ") + (why ? why : "libcurl.so.4");
      return;
    }
    // Filled aside and copied only when complete, so the test of `easy_init` below answers for all
    // seven pointers.
    Curl c;
    if (!resolve(lib, "curl_global_init", &c.global_init) || !resolve(lib, "curl_easy_init", &c.easy_init) ||
        !resolve(lib, "curl_easy_setopt", &c.setopt) || !resolve(lib, "curl_easy_getinfo", &c.getinfo) ||
        !resolve(lib, "curl_easy_perform", &c.perform) || !resolve(lib, "curl_easy_cleanup", &c.cleanup) ||
        !resolve(lib, "curl_easy_strerror", &c.strerror)) {
      failure = "the HTTPS client library lacks a function it should have";
      return;
    }
    c.global_init(CURL_GLOBAL_DEFAULT);
    curl = c;
  });
  if (!curl.easy_init) {
    *error = failure;
    return nullptr;
  }
  return &curl;
}

// Shared by https_get and its write callback for the length of one perform call; `lib` and
// `request` are borrowed.
struct Transfer {
  const Curl* lib;
  const HttpsRequest* request;
  CURL* curl;
  std::string body;
  bool started = false;
  bool too_large = false;
  curl_off_t length = -1;  // announced
};

// Runs at the first piece of a 2xx answer, or from https_get when a good answer had no body.
// libcurl reports an unknown length as -1, which becomes nullopt.
void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  t.lib->getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &t.length);
  if (t.request->on_start) t.request->on_start(t.length >= 0 ? std::optional<uint64_t>(t.length) : std::nullopt);
}

// Any return other than `n` makes libcurl abort the transfer. With a cap of 1000 and 900 bytes
// held, a piece of 200 would make 1100, so it is refused whole and the body stays at 900.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  t.lib->getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // An error page is kept only for its size check, never reported as progress.
  if (status >= 200 && status < 300) start(t);
  // An announced length over the cap is refused before its body arrives.
  if (t.body.size() + n > t.request->max_bytes ||
      (t.length >= 0 && static_cast<uint64_t>(t.length) > t.request->max_bytes)) {
    // perform will report only a write error, so this flag tells https_get the real reason.
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  if (status >= 200 && status < 300 && t.request->on_piece) t.request->on_piece(n);
  return n;
}

}  // namespace

HttpsResult https_get(const HttpsRequest& request) {
  HttpsResult r;
  if (!request.url.starts_with("https://")) {
    r.error = "only https addresses are allowed: " + request.url;
    return r;
  }
  const Curl* lib = curl_library(&r.error);
  if (!lib) return r;
  CURL* curl = lib->easy_init();
  if (!curl) {
    r.error = "the HTTPS client could not start";
    return r;
  }
  Transfer t{lib, &request, curl, {}, false, false};
  char message[CURL_ERROR_SIZE] = {};
  // What keeps the transfer to https, to a trusted certificate, and within
  // its size and time: a libcurl built without one of them would silently
  // go without it, so each must take.
  std::string refused;
  // Keeps the first refusal and skips the rest. setopt is variadic and converts nothing, so
  // numbers must be passed as long, hence the L suffixes and casts.
  auto must = [&](CURLoption option, const char* name, auto value) {
    if (!refused.empty()) return;
    if (CURLcode c = lib->setopt(curl, option, value); c != CURLE_OK) refused = std::string(name) + " (" + lib->strerror(c) + ")";
  };
  // With the defaults this is 15 + 67108864 / 65536 = 15 + 1024 = 1039 seconds. The max keeps a
  // slowest rate of 0 from dividing by zero.
  const long deadline = request.deadline_s > 0 ? request.deadline_s
                                               : request.connect_timeout_s +
                                                     static_cast<long>(request.max_bytes /
                                                                       std::max<size_t>(request.slowest_rate, 1));
  must(CURLOPT_URL, "the address", request.url.c_str());
  must(CURLOPT_PROTOCOLS_STR, "https only", "https");
  must(CURLOPT_REDIR_PROTOCOLS_STR, "https-only redirects", "https");
  must(CURLOPT_FOLLOWLOCATION, "redirects", 1L);
  must(CURLOPT_MAXREDIRS, "the redirect limit", 5L);
  must(CURLOPT_SSL_VERIFYPEER, "certificate checks", 1L);
  // 2 asks that the certificate name the host being contacted.
  must(CURLOPT_SSL_VERIFYHOST, "host name checks", 2L);
  if (!request.ca_file.empty()) {
    must(CURLOPT_CAINFO, "the certificate authority", request.ca_file.c_str());
    // Clears the built-in certificate folder, which would otherwise still be consulted beside the
    // given bundle.
    must(CURLOPT_CAPATH, "the certificate authority", static_cast<const char*>(nullptr));
  }
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
  must(CURLOPT_NOSIGNAL, "no signals", 1L);
  must(CURLOPT_CONNECTTIMEOUT, "the connect timeout", request.connect_timeout_s);
  must(CURLOPT_TIMEOUT, "the deadline", deadline);
  must(CURLOPT_LOW_SPEED_LIMIT, "the slowest rate", static_cast<long>(request.slowest_rate));
  must(CURLOPT_LOW_SPEED_TIME, "the stall timeout", request.stall_timeout_s);
  must(CURLOPT_WRITEFUNCTION, "the size cap", on_data);
  must(CURLOPT_WRITEDATA, "the size cap", static_cast<void*>(&t));
  if (!refused.empty()) {
    lib->cleanup(curl);
    r.error = "the download of " + request.url + " is refused: the HTTPS client cannot enforce " + refused;
    return r;
  }
  // These two go unchecked, as no limit rests on them: without the error buffer, `message` stays
  // empty and strerror supplies the text.
  lib->setopt(curl, CURLOPT_USERAGENT, "tavik-updater/" TAVIK_VERSION);
  lib->setopt(curl, CURLOPT_ERRORBUFFER, message);
  CURLcode rc = lib->perform(curl);
  lib->getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  lib->cleanup(curl);
  // Tested before `rc`, because a refused piece also makes perform fail and would read as a plain
  // write error.
  if (t.too_large) {
    r.error = request.url + " is larger than " + std::to_string(request.max_bytes >> 20) + " MiB";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    r.error = "the download of " + request.url + " failed: it did not finish in time (" +
              (message[0] ? message : lib->strerror(rc)) + ")";
  } else if (rc != CURLE_OK) {
    r.error = "the download of " + request.url + " failed: " + (message[0] ? message : lib->strerror(rc));
  } else if (r.status < 200 || r.status >= 300) {
    r.error = "the server answered HTTP " + std::to_string(r.status) + " for " + request.url;
  } else {
    if (!t.started) start(t);  // an empty body still started and finished
    r.ok = true;
    r.body = std::move(t.body);
  }
  return r;
}

namespace {

// The helper's answer: a line of JSON with the outcome, then the body.
std::string encode_result(const HttpsResult& r) {
  // The compact dump escapes line breaks inside strings, so the first raw newline ends the head.
  // Invalid UTF-8 in the error text is replaced, where the default handler would throw.
  nlohmann::json head{{"ok", r.ok}, {"status", r.status}, {"error", r.error}};
  return head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" + r.body;
}

// For `{"error":"","ok":true,"status":200}`, a newline and `abc`, the body is `abc`; later
// newlines belong to the body. Bad JSON is returned as a discarded value instead of thrown, and
// fails the object test.
HttpsResult decode_result(const std::string& out) {
  HttpsResult r;
  const size_t end = out.find('\n');
  auto head = nlohmann::json::parse(out.substr(0, end), nullptr, false);
  if (end == std::string::npos || !head.is_object() || !head.contains("ok")) {
    r.error = "the HTTPS helper gave no answer";
    return r;
  }
  r.ok = head.value("ok", false);
  r.status = head.value("status", 0L);
  r.error = head.value("error", std::string());
  if (r.ok) r.body = out.substr(end + 1);
  return r;
}

// The whole text must be a number that fits: "12x", an empty string, an overflow, and "-1" for an
// unsigned type all fail.
template <typename T>
bool number(const char* text, T* out) {
  const char* end = text + std::strlen(text);
  auto [at, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && at == end;
}

}  // namespace

HttpsResult https_get_apart(const HttpsRequest& request, const std::string& program) {
  ProcessOptions o;
  o.argv = {program,
            kHttpsHelperArgument,
            request.url,
            request.ca_file,
            std::to_string(request.max_bytes),
            std::to_string(request.connect_timeout_s),
            std::to_string(request.stall_timeout_s),
            std::to_string(request.slowest_rate),
            std::to_string(request.deadline_s)};
  // Room for the answer's first line beside the largest body.
  o.max_output = request.max_bytes + (64u << 10);
  std::string error;
  auto p = run_process(o, &error);
  if (!p) return HttpsResult{false, 0, {}, "the HTTPS helper could not start: " + error};
  // Truncated output is refused too, since its body would be incomplete. A download that merely
  // failed arrives with exit status 0 and its reason in the head.
  if (p->exit_code != 0 || p->out_truncated) {
    std::string why = p->signal ? std::string("signal ") + strsignal(p->signal) : "status " + std::to_string(p->exit_code);
    return HttpsResult{false, 0, {}, "the HTTPS helper failed (" + why + ")"};
  }
  return decode_result(p->out);
}

// `argv[0]` is the address, not a program name. Answers 2 for bad arguments, 1 when writing fails,
// and 0 once the result is written, even if it reports a failed download.
int https_helper_main(int argc, char** argv) {
  HttpsRequest request;
  if (argc != 7 || !number(argv[2], &request.max_bytes) || !number(argv[3], &request.connect_timeout_s) ||
      !number(argv[4], &request.stall_timeout_s) || !number(argv[5], &request.slowest_rate) ||
      !number(argv[6], &request.deadline_s)) {
    std::fputs("usage: tavik --https-get URL CA-FILE MAX-BYTES CONNECT-S STALL-S SLOWEST-RATE DEADLINE-S\n", stderr);
    return 2;
  }
  request.url = argv[0];
  request.ca_file = argv[1];
  const std::string out = encode_result(https_get(request));
  // A pipe may accept only part of the data per write, so the loop goes on from `done`.
  for (size_t done = 0; done < out.size();) {
    ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace tavik
