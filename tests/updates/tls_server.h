// A loopback HTTPS server for update tests, with certificate authorities made
// at test time by the openssl tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavik::testing {

// A test CA and a server certificate for 127.0.0.1 signed by it, in `dir`;
// false when openssl failed.
struct TestPki {
  std::string ca_cert, server_cert, server_key;
};
bool make_test_pki(const std::string& dir, const std::string& name, TestPki* out);

struct Route {
  int status = 200;
  std::string body;
  bool no_length = false;  // no Content-Length: the body ends when the connection does
  bool cut = false;        // announces the whole length, sends half and hangs up
  std::string location;    // a Location header (with a 3xx status: a redirect)
  uint64_t announce = 0;   // a Content-Length to announce in place of the body's
  int drip_ms = 0;         // sends the body a byte at a time, this far apart
};

class TlsServer {
 public:
  TlsServer(const std::string& cert, const std::string& key);
  // Plain HTTP, for what must never be reached.
  static std::unique_ptr<TlsServer> plain() { return std::unique_ptr<TlsServer>(new TlsServer()); }
  ~TlsServer();
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;  // "https://" (plain: "http://") 127.0.0.1
  void set(const std::string& path, Route route);
  int hits(const std::string& path);

 private:
  TlsServer();
  void listen_and_serve();
  void serve();
  void answer(void* ssl, int fd);

  void* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::thread thread_;
};

}  // namespace tavik::testing
