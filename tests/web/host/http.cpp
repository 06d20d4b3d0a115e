/*
 * A minimal HTTP/1.1 server on the loopback interface. `Server::run` accepts connections and gives
 * each one a detached thread running `serve`, which reads one request with `read_request`, answers
 * it and closes the socket. A GET for the stream path is different: the socket stays open and is
 * registered in `Streams`. `broadcast` then writes Server-Sent Events frames to every registered
 * socket, under one mutex shared with the register and unregister calls made by each stream's
 * thread.
 */
#include "http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

namespace drawlyne::webhost {
namespace {

// A request head longer than 64 KiB is refused, checked before each further read.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;

// Loops over partial sends until all the data is written. MSG_NOSIGNAL makes a peer that has gone
// away return an error instead of raising SIGPIPE. A send of 0 bytes, or any error other than
// EINTR, returns false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Only the statuses this host produces get their usual phrase; any other status is sent with
// "Error".
std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

// Reads one request: the head up to its blank line, then Content-Length bytes.
std::optional<Request> read_request(int fd) {
  std::string data;
  size_t head_end = std::string::npos;
  char buf[8192];
  // Reads until the blank line that ends the head. The last read may also hold the start of the
  // body, which stays in `data`.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The request line must be "METHOD TARGET VERSION". With fewer than two spaces the request is
  // dropped.
  size_t sp1 = line.find(' ');
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  Request req;
  req.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query is cut off, so "/assets/main.js?v=1" becomes the path "/assets/main.js".
  req.path = std::string(target.substr(0, target.find('?')));

  size_t length = 0;
  // Each header field begins two bytes after the previous CRLF. If the head is only the request
  // line, `line_end` is npos and no field is read. Without a Content-Length, `length` stays 0.
  for (size_t at = line_end; at != std::string_view::npos && at < head.size();) {
    size_t start = at + 2;
    size_t end = head.find("\r\n", start);
    std::string_view field = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
    size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      std::string name(field.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Field names are compared in lower case. A value that is not a number makes strtoull return
      // 0.
      if (name == "content-length") length = std::strtoull(std::string(field.substr(colon + 1)).c_str(), nullptr, 10);
    }
    at = end;
  }
  if (length > kMaxBody) return std::nullopt;
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<size_t>(n));
  }
  // Trims any bytes read past Content-Length.
  req.body.resize(length);
  return req;
}

}  // namespace

void Streams::add(int fd) {
  std::lock_guard hold(mu_);
  // The map's keys are the open stream sockets.
  fds_[fd] = true;
}

void Streams::remove(int fd) {
  std::lock_guard hold(mu_);
  fds_.erase(fd);
}

size_t Streams::count() {
  std::lock_guard hold(mu_);
  return fds_.size();
}

void Streams::broadcast(std::string_view data) {
  // An event is framed as "data: <text>" followed by a blank line; for example, "{}" is sent as
  // "data: {}\n\n".
  std::string message = "data: " + std::string(data) + "\n\n";
  std::lock_guard hold(mu_);
  for (auto it = fds_.begin(); it != fds_.end();) {
    // The stream's own thread closes the socket once the page goes away.
    if (send_all(it->first, message)) {
      ++it;
    } else {
      ::shutdown(it->first, SHUT_RDWR);
      it = fds_.erase(it);
    }
  }
}

Result<std::unique_ptr<Server>> Server::listen(Handler handler, std::string stream_path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which `getsockname` reads back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before `close`, which may change it.
    int err = errno;
    ::close(fd);
    return fail("listen: " + os_error(err));
  }
  return std::unique_ptr<Server>(new Server(fd, ntohs(addr.sin_port), std::move(handler), std::move(stream_path)));
}

Server::Server(int fd, int port, Handler handler, std::string stream_path)
    : fd_(fd), port_(port), handler_(std::move(handler)), stream_path_(std::move(stream_path)) {}

Server::~Server() { ::close(fd_); }

void Server::run() {
  for (;;) {
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Any other accept error ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // The thread uses `this`, so the Server must outlive every connection.
    std::thread([this, conn] { serve(conn); }).detach();
  }
}

void Server::serve(int fd) {
  std::optional<Request> req = read_request(fd);
  if (req && req->method == "GET" && req->path == stream_path_) {
    // Held open: the page's end of the stream closing ends the wait.
    if (send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\n")) {
      // The stream is registered only after its response head is sent, so no event can reach the
      // page before the head.
      streams_.add(fd);
      char buf[256];
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Anything the page sends is ignored. The loop ends when the page closes the connection,
        // when `recv` fails, or after `broadcast` shuts the socket down.
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      streams_.remove(fd);
    }
    ::close(fd);
    return;
  }
  // A request that could not be read gets a 400 without reaching the handler.
  Response res = req ? handler_(*req) : Response{400, "text/plain", "bad request"};
  // "Connection: close" tells the client that this connection carries only one request.
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + std::string(reason_of(res.status)) +
                    "\r\nContent-Type: " + res.content_type + "\r\nContent-Length: " +
                    std::to_string(res.body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                    res.body;
  send_all(fd, out);
  ::close(fd);
}

}  // namespace drawlyne::webhost
