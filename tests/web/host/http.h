#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the page tests: one thread per
// connection, one request per connection, and event streams that stay open.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "rules/result.h"

namespace drawlyne::webhost {

struct Request {
  std::string method;
  std::string path;  // without the query
  std::string body;
};

struct Response {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
};

/// The open event streams (Server-Sent Events); every message goes to all.
class Streams {
 public:
  /// Sends one message to every open stream; a stream that fails is dropped.
  void broadcast(std::string_view data);
  size_t count();

 private:
  friend class Server;
  void add(int fd);
  void remove(int fd);
  std::mutex mu_;
  std::map<int, bool> fds_;
};

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;

  /// Listens on 127.0.0.1 at a port the system picks. Requests for
  /// `stream_path` become event streams; every other request goes to the handler.
  static Result<std::unique_ptr<Server>> listen(Handler handler, std::string stream_path);
  ~Server();

  int port() const { return port_; }
  Streams& streams() { return streams_; }
  /// Accepts connections until the process ends.
  void run();

 private:
  Server(int fd, int port, Handler handler, std::string stream_path);
  void serve(int fd);

  int fd_;
  int port_;
  Handler handler_;
  std::string stream_path_;
  Streams streams_;
};

}  // namespace drawlyne::webhost
