#include "platform/https.h"

#include <curl/curl.h>

#include <mutex>

namespace tavik {
namespace {

struct Transfer {
  const HttpsRequest* request;
  CURL* curl;
  std::string body;
  bool started = false;
  bool too_large = false;
};

void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t.request->on_start) t.request->on_start(length >= 0 ? std::optional<uint64_t>(length) : std::nullopt);
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // An error page is kept only for its size check, never reported as progress.
  if (status >= 200 && status < 300) start(t);
  if (t.body.size() + n > t.request->max_bytes) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  if (status >= 200 && status < 300 && t.request->on_piece) t.request->on_piece(n);
  return n;
}

}  // namespace

HttpsResult https_get(const HttpsRequest& request) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpsResult r;
  if (!request.url.starts_with("https://")) {
    r.error = "only https addresses are allowed: " + request.url;
    return r;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    r.error = "the HTTPS client could not start";
    return r;
  }
  Transfer t{&request, curl, {}, false, false};
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stall_timeout_s);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tavik-updater/2.0.0");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(curl);
  if (t.too_large) {
    r.error = request.url + " is larger than " + std::to_string(request.max_bytes >> 20) + " MiB";
  } else if (rc != CURLE_OK) {
    r.error = "the download of " + request.url + " failed: " + (message[0] ? message : curl_easy_strerror(rc));
  } else if (r.status < 200 || r.status >= 300) {
    r.error = "the server answered HTTP " + std::to_string(r.status) + " for " + request.url;
  } else {
    if (!t.started) start(t);  // an empty body still started and finished
    r.ok = true;
    r.body = std::move(t.body);
  }
  return r;
}

}  // namespace tavik
