#pragma once
// A small HTTPS server on 127.0.0.1 for tests of network clients: a fresh
// self-signed certificate for 127.0.0.1 (its PEM file is the one authority a
// client should trust), one connection at a time, one request per connection,
// and replies fixed per path, some of them broken on purpose. Needs OpenSSL.
// Its writes never raise SIGPIPE: a client that hangs up mid-reply (one that
// gives up on a download over its size limit) must not end the test process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace drawlyne::testing {

class HttpsServer {
 public:
  struct Reply {
    enum class Kind {
      Whole,      // status line, Content-Length and the whole body
      Truncated,  // Content-Length of the whole body, half of it, then the connection closes
      Stalled,    // headers and half of the body, then silence until the client gives up
      Silent,     // the request is read and nothing is ever answered
      Unsized,    // no Content-Length: the body, then the connection closes
    };
    Reply(int status = 200, std::string body = {}, Kind kind = Kind::Whole, std::string location = {})
        : status(status), body(std::move(body)), kind(kind), location(std::move(location)) {}

    int status;
    std::string body;
    Kind kind;
    std::string location;  // sent as Location when set (for redirects)
  };

  /// Writes the certificate into `dir` and starts serving.
  explicit HttpsServer(const std::filesystem::path& dir) : ca_file_(dir / "loopback-ca.pem") {
    make_certificate();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpsServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  /// The PEM file of the server's certificate.
  std::string ca_file() const { return ca_file_.string(); }
  /// How many requests asked for `path`.
  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

 private:
  // Nothing the server does may outlast this, whatever the client does.
  static constexpr std::chrono::seconds kLongest{20};

  void make_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) throw std::runtime_error("cannot make a key");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const std::pair<int, const char*> exts[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_subject_key_identifier, "hash"},
        {NID_subject_alt_name, "IP:127.0.0.1"},
    };
    for (auto [nid, value] : exts) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      if (ext == nullptr) throw std::runtime_error("cannot make a certificate extension");
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the certificate");

    FILE* f = std::fopen(ca_file_.c_str(), "w");
    if (f == nullptr || PEM_write_X509(f, cert) != 1) throw std::runtime_error("cannot write the certificate");
    std::fclose(f);

    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, key) != 1) {
      throw std::runtime_error("cannot set up TLS");
    }
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  // A socket BIO whose writes are sends with MSG_NOSIGNAL: OpenSSL's own
  // writes with write(2), which raises SIGPIPE on a connection the client closed.
  static BIO_METHOD* quiet_socket() {
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
      if (m == nullptr) throw std::runtime_error("cannot make a BIO method");
      BIO_meth_set_write(m, [](BIO* b, const char* data, int size) -> int {
        BIO_clear_retry_flags(b);
        const ssize_t n = ::send(socket_of(b), data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) BIO_set_retry_write(b);
        return static_cast<int>(n);
      });
      BIO_meth_set_read(m, [](BIO* b, char* data, int size) -> int {
        BIO_clear_retry_flags(b);
        const ssize_t n = ::recv(socket_of(b), data, static_cast<size_t>(size), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) BIO_set_retry_read(b);
        return static_cast<int>(n);
      });
      BIO_meth_set_puts(m, [](BIO* b, const char* text) -> int {
        return BIO_write(b, text, static_cast<int>(std::strlen(text)));
      });
      // Nothing is buffered here, so a flush has nothing to do.
      BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
      return m;
    }();
    return method;
  }

  static int socket_of(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

  // Waits until `fd` is readable, the server stops or `until` passes.
  bool wait_readable(int fd, std::chrono::steady_clock::time_point until) const {
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      BIO* bio = BIO_new(quiet_socket());
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
      BIO_set_init(bio, 1);
      SSL_set_bio(ssl, bio, bio);
      if (SSL_accept(ssl) == 1) answer(ssl, fd);
      SSL_free(ssl);
      ::close(fd);
      ERR_clear_error();
    }
  }

  void answer(SSL* ssl, int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);

    Reply reply;
    {
      std::lock_guard lock(mutex_);
      ++hits_[path];
      auto it = routes_.find(path);
      if (it == routes_.end()) {
        reply.status = 404;
        reply.body = "not found";
      } else {
        reply = it->second;
      }
    }
    const auto until = std::chrono::steady_clock::now() + kLongest;
    if (reply.kind == Reply::Kind::Silent) {
      wait_readable(fd, until);  // the client closing its end makes the socket readable
      return;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + (reply.status < 400 ? "OK" : "Error") + "\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    if (reply.kind != Reply::Kind::Unsized) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    const bool half = reply.kind == Reply::Kind::Truncated || reply.kind == Reply::Kind::Stalled;
    const std::string sent = head + (half ? reply.body.substr(0, reply.body.size() / 2) : reply.body);
    SSL_write(ssl, sent.data(), static_cast<int>(sent.size()));
    if (reply.kind == Reply::Kind::Stalled) {
      wait_readable(fd, until);
      return;
    }
    SSL_shutdown(ssl);
  }

  std::filesystem::path ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::map<std::string, int> hits_;
  std::thread thread_;
};

}  // namespace drawlyne::testing
