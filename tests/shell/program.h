#pragma once
// Driving the real program from a test: starting it with an environment of
// our own, WebKitWebDriver's W3C endpoints over plain HTTP, and the X windows
// it shows on the virtual display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rules/jsonio.h"
#include "support/children.h"

namespace drawlyne::testing {

/// Waits for the condition, looking again every 50 ms; false after `limit`.
/// The limit only keeps a broken build from hanging.
template <class Cond>
bool wait_until(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

/// A child process with extra environment variables (a value of none unsets
/// one), its standard output and error in files. Killed if still running when
/// the value ends.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env,
        const std::filesystem::path& out, const std::filesystem::path& err) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      for (const auto& [k, v] : env) {
        if (v) {
          ::setenv(k.c_str(), v->c_str(), 1);
        } else {
          ::unsetenv(k.c_str());
        }
      }
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  /// The exit status once the child has ended (a signal gives 128 + its number).
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    wait_until([&] { return poll(); }, limit);
    return status_;
  }
  bool running() { return !poll(); }

 private:
  bool poll() {
    if (status_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  pid_t pid_ = -1;
  std::optional<int> status_;
};

/// A TCP port nobody listens on now.
inline int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

/// One HTTP/1.1 request to 127.0.0.1; the body of the answer, or none when
/// nothing answers.
inline std::optional<std::string> http(int port, const std::string& method, const std::string& path,
                                       const std::string& body = "") {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return std::nullopt;
  }
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (method == "POST") req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  for (size_t sent = 0; sent < req.size();) {
    ssize_t n = ::send(s, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[65536];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(s);
  size_t head = reply.find("\r\n\r\n");
  if (head == std::string::npos) return std::nullopt;
  return reply.substr(head + 4);
}

/// WebKitWebDriver on a port of its own, and one session with the program.
class WebDriver {
 public:
  WebDriver(const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& logs) {
    // The free port may be taken by a test running beside this one before
    // the driver binds it: a driver that ended before it answered is started
    // again on another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_port();
      std::vector<std::string> argv{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)};
      driver_ = std::make_unique<Child>(std::move(argv), env, logs / "driver.out", logs / "driver.err");
      bool answered = false;
      wait_until([&] { return !driver_->running() || (answered = http(port_, "GET", "/status").has_value()); });
      if (answered && driver_->running()) return;
    }
  }

  /// Starts the program with its arguments; the session id, or the error.
  std::string start(const std::string& binary, const std::vector<std::string>& args) {
    jsonio::Value caps;
    caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"] = {{"binary", binary}, {"args", args}};
    jsonio::Value reply = call("POST", "/session", caps);
    if (reply.contains("sessionId")) session_ = reply["sessionId"].get<std::string>();
    return session_.empty() ? "!" + jsonio::compact(reply) : session_;
  }

  /// A W3C call in the session; its "value".
  jsonio::Value call(const std::string& method, const std::string& path, const jsonio::Value& body = nullptr) {
    std::string full = path.starts_with("/session/") || path == "/session" ? path : "/session/" + session_ + path;
    auto reply = http(port_, method, full, body.is_null() ? "" : jsonio::compact(body));
    if (!reply) return jsonio::Value{{"error", "no answer"}};
    auto parsed = jsonio::parse(*reply);
    if (!parsed || !parsed->contains("value")) return jsonio::Value{{"error", *reply}};
    return (*parsed)["value"];
  }

  /// Switches to the page at `url` once it is there, the newest first: a
  /// window whose page is built anew (each time the main window comes back
  /// from the tray, each time the notice is shown) is a new browsing context
  /// for WebDriver. False when none came.
  bool follow(const std::string& url) {
    return wait_until([&] {
      jsonio::Value handles = call("GET", "/window/handles");
      if (!handles.is_array()) return false;
      for (auto handle = handles.rbegin(); handle != handles.rend(); ++handle) {
        call("POST", "/window", jsonio::Value{{"handle", *handle}});
        if (call("GET", "/url") == url) return true;
      }
      return false;
    });
  }
  /// Switches to the main page once it is there again.
  bool follow_page() { return follow("drawlyne://app/index.html"); }

  /// Runs a script in the page; its value.
  jsonio::Value script(const std::string& body, bool async = false) {
    return call("POST", async ? "/execute/async" : "/execute/sync",
                jsonio::Value{{"script", body}, {"args", jsonio::Value::array()}});
  }
  /// Clicks the first element the selector finds; false when there is none.
  bool click(const std::string& selector) {
    return script("const el = document.querySelector(" + jsonio::compact(jsonio::Value(selector)) +
                  "); if (!el) return false; el.click(); return true;") == true;
  }

 private:
  int port_ = 0;
  std::unique_ptr<Child> driver_;
  std::string session_;
};

/// The process running `binary` with DRAWLYNE_DATA_DIR set to `data` (the
/// program a test started, among those of other tests), or 0.
inline pid_t program_with_data(const std::filesystem::path& binary, const std::filesystem::path& data) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::canonical(binary, ec);
  const std::string want = "DRAWLYNE_DATA_DIR=" + data.string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) != exe) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    for (std::string var; std::getline(environ, var, '\0');) {
      if (var == want) return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
  }
  return 0;
}

/// The top-level windows on the display, by title.
class Display {
 public:
  Display() : d_(XOpenDisplay(nullptr)) {}
  ~Display() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  /// The shown window with this title (GTK keeps hidden helper windows
  /// beside it), or 0.
  Window find(const std::string& title) {
    Window root = DefaultRootWindow(d_), parent = 0, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d_, root, &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, kids[i], &name) && name != nullptr) {
        if (title == name && viewable(kids[i])) found = kids[i];
        XFree(name);
      }
    }
    if (kids) XFree(kids);
    return found;
  }
  bool viewable(Window w) {
    XWindowAttributes a;
    return w != 0 && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  /// What the window manager sends when the user closes a window.
  void request_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
  }

 private:
  ::Display* d_;
};

}  // namespace drawlyne::testing
