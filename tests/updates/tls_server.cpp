/*
 * Answers HTTP requests on a loopback port from a table of prepared routes, over TLS when built
 * with a certificate and in the clear otherwise. make_test_pki runs openssl to produce the files
 * that the TLS constructor loads. Both constructors end by starting one background thread, which
 * takes connections one after another, answers a single request on each and closes it. The test's
 * thread and the serving thread share the routes and hit counts under one mutex. The destructor
 * stops and joins the thread before it releases the socket and the TLS context.
 */
#include "updates/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace tavik::testing {

// Fills in the paths before openssl runs, so they are set even when the result is false. dir must
// be absolute, since the command changes into it and then still uses paths that begin with it;
// neither argument may hold a single quote.
bool make_test_pki(const std::string& dir, const std::string& name, TestPki* out) {
  out->ca_cert = dir + "/" + name + "-ca.pem";
  out->server_cert = dir + "/" + name + "-server.pem";
  out->server_key = dir + "/" + name + "-server.key";
  std::string ext = dir + "/" + name + "-ext.cnf";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
  std::string p = dir + "/" + name;
  // Three steps: a self-signed CA, a server key with its signing request, then the CA's signature
  // on it. With set -e the first failure decides the exit status.
  std::string cmd =
      "set -e; cd '" + dir + "'; "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj '/CN=" + name + " test CA' -addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,keyCertSign,cRLSign -keyout '" + p + "-ca.key' -out '" + out->ca_cert + "'; "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 "
      "-keyout '" + out->server_key + "' -out '" + p + "-server.csr'; "
      "openssl x509 -req -days 2 -in '" + p + "-server.csr' -CA '" + out->ca_cert + "' -CAkey '" + p +
      "-ca.key' -CAcreateserial -extfile '" + ext + "' -out '" + out->server_cert + "'";
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

TlsServer::TlsServer(const std::string& cert, const std::string& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(ctx, cert.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
  // Must be set before the thread starts, because serve() reads ctx_ without a lock.
  ctx_ = ctx;
  listen_and_serve();
}

// Leaves ctx_ null, which the other methods take to mean plain HTTP.
TlsServer::TlsServer() { listen_and_serve(); }

void TlsServer::listen_and_serve() {
  // A client that gives up mid-body must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0, so the kernel picks a free port; getsockname below reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Comes last, when the socket is listening and port_ is known. A client may connect as soon as
  // the constructor returns, since the kernel queues it.
  thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the close, so that serve() can't poll a descriptor number that has been reused.
  thread_.join();
  ::close(listen_fd_);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsServer::url(const std::string& path) const {
  return (ctx_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void TlsServer::set(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

// Counts requests for unknown paths too; a path never asked for gives 0.
int TlsServer::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  return hits_[path];
}

void TlsServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit lets the loop look at stop_ even when nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!ctx_) {
      answer(nullptr, fd);
      ::close(fd);
      continue;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) answer(ssl, fd);  // a client that refuses our certificate ends here
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  }
}

void TlsServer::answer(void* handle, int fd) {
  SSL* ssl = static_cast<SSL*>(handle);
  auto read = [&](char* buf, int size) { return ssl ? SSL_read(ssl, buf, size) : static_cast<int>(::recv(fd, buf, size, 0)); };
  auto write = [&](const char* data, size_t size) {
    return ssl ? SSL_write(ssl, data, static_cast<int>(size)) > 0 : ::send(fd, data, size, MSG_NOSIGNAL) > 0;
  };
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = read(buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  // For "GET /a.json HTTP/1.1" start is 4 and the next space is at 11, which leaves "/a.json".
  size_t start = request.find(' ') + 1;
  std::string path = request.substr(start, request.find(' ', start) - start);
  Route route{404, "not found\n"};
  {
    // The route is copied under the lock and sent after it, so a slow drip doesn't hold up set()
    // or hits().
    std::lock_guard lock(mutex_);
    ++hits_[path];
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
  }
  std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
  if (!route.no_length)
    head += "Content-Length: " + std::to_string(route.announce ? route.announce : route.body.size()) + "\r\n";
  if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
  head += "\r\n";
  if (!write(head.data(), head.size())) return;
  std::string body = route.cut ? route.body.substr(0, route.body.size() / 2) : route.body;
  // In a few pieces, so a client sees progress along the way; a drip until
  // the client gives up.
  const size_t piece = route.drip_ms ? 1 : body.size() / 4 + 1;
  // A body of 10 bytes has a piece of 3 and goes out as 3, 3, 3 and 1.
  for (size_t at = 0; at < body.size() && !stop_; at += piece) {
    if (!write(body.data() + at, std::min(piece, body.size() - at))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(route.drip_ms ? route.drip_ms : 5));
  }
}

}  // namespace tavik::testing
