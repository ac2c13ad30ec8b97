// HTTPS downloads over libcurl: https only (redirects too), the certificate
// chain checked against the system's trust store, bounded in size and time.
// A libcurl that cannot take one of these settings is not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavik {

struct HttpsRequest {
  std::string url;
  // A PEM bundle that replaces the system store; empty: the system store.
  std::string ca_file;
  size_t max_bytes = 64u << 20;
  long connect_timeout_s = 15;
  // The transfer fails when less than `slowest_rate` bytes a second arrive
  // for `stall_timeout_s`, and when it has not ended after `deadline_s`
  // (0: the time `max_bytes` take at the slowest rate, after the connect).
  size_t slowest_rate = 64u << 10;
  long stall_timeout_s = 30;
  long deadline_s = 0;
  // Called once before the first piece, with the announced length if any.
  std::function<void(std::optional<uint64_t> length)> on_start;
  std::function<void(size_t piece)> on_piece;
};

struct HttpsResult {
  bool ok = false;
  long status = 0;
  std::string body;
  std::string error;  // why it failed, for the user
};

HttpsResult https_get(const HttpsRequest& request);

// The same request made by a helper process: `program` run with
// kHttpsHelperArgument, by default this program itself. libcurl and the TLS
// stack it brings are then never loaded here; once loaded and initialized
// they stay mapped for good (about 6 MiB), though only a download of an
// update needs them again. The progress callbacks are not called.
inline constexpr const char* kHttpsHelperArgument = "--https-get";
HttpsResult https_get_apart(const HttpsRequest& request, const std::string& program = "/proc/self/exe");

// The helper's side, with the arguments that follow kHttpsHelperArgument:
// makes the request and writes the result to standard output. Answers the
// process's exit status.
int https_helper_main(int argc, char** argv);

}  // namespace tavik
