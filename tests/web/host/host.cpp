// The page tests' host: serves the pages from the application's own asset
// table on 127.0.0.1 and hands every command a page sends to the real
// dispatcher, over the real application object with a data folder and a home
// folder the test gives. The shell is the tests' recording fake: its events
// go to every open page through one event stream, and its dialogs answer
// what the test set.
//
//   drawlyne-web-host --data DIR --home DIR
//
// prints "listening PORT" once it accepts connections and ends when its
// standard input closes (so it never outlives the test that started it).
// Start at login writes its autostart entry below HOME/.config/autostart.
//
// Routes (everything under /__test/ is the rig's, the rest is the asset table):
//   GET  /__test/bridge.js   the page bridge the shell places into every page
//   POST /__test/invoke      {"cmd":…,"args":"<JSON text>"} -> {"ok":true,"value":…} | {"ok":false,"error":"…"}
//                            ("plugin:dialog|open", the shell's folder chooser, answers the dialog answer too)
//   GET  /__test/events      event stream: one {"event":…,"payload":…} per message
//   GET  /__test/state       what the shell and the dispatcher saw (see `state_json`)
//   POST /__test/window      {"label":…,"visible":bool,"focused":bool}: a window as the test wants it
//   POST /__test/dialog      {"answer":"/path"|null}: what the next dialogs answer
//   POST /__test/emit        {"event":…,"payload":<JSON>}: an event as the back end would send it

#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/src/appcore.h"
#include "app/src/assets.h"
#include "app/src/commands.h"
#include "app/src/paths.h"
#include "app/src/startup.h"
#include "rules/jsonio.h"
#include "support/fake_shell.h"
#include "web/host/http.h"

namespace drawlyne::webhost {
namespace {

namespace fs = std::filesystem;
using jsonio::Value;

/// The main thread: work handed to it runs one piece at a time, in order.
class MainLoop {
 public:
  void post(std::function<void()> work) {
    {
      std::lock_guard hold(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_one();
  }

  /// Runs the work on the main thread and waits for its result.
  template <class Work>
  auto call(Work work) -> decltype(work()) {
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock hold(mu_);
        cv_.wait(hold, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

/// The recording fake, with the host's main thread and the pages' event stream.
class PageShell : public testing::FakeShell {
 public:
  PageShell(MainLoop& loop, Streams& streams) : loop_(loop), streams_(streams) {
    windows[std::string(kMainWindow)] = {true, false};
  }

  bool run_on_main(std::function<void()> work) override {
    loop_.post(std::move(work));
    return true;
  }

  void emit(std::string_view event, std::string_view payload_json) override {
    FakeShell::emit(event, payload_json);
    streams_.broadcast("{\"event\":" + jsonio::compact(Value(std::string(event))) +
                       ",\"payload\":" + std::string(payload_json) + "}");
  }

  // Dialogs run on background threads while the test may set the answer.
  Result<Chosen> pick_folder(std::string_view title, const std::optional<fs::path>&) override {
    return answer(title);
  }
  Result<Chosen> save_file(std::string_view title, std::string_view, const FileFilter&) override {
    return answer(title);
  }
  Result<Chosen> open_file(std::string_view title, const FileFilter&) override { return answer(title); }

  void set_dialog_answer(Chosen chosen) {
    std::lock_guard hold(dialog_mu_);
    dialog_answer_ = std::move(chosen);
  }
  std::vector<std::string> dialog_titles() {
    std::lock_guard hold(dialog_mu_);
    return dialog_titles_;
  }

 private:
  Result<Chosen> answer(std::string_view title) {
    std::lock_guard hold(dialog_mu_);
    dialog_titles_.emplace_back(title);
    return dialog_answer_;
  }

  MainLoop& loop_;
  Streams& streams_;
  std::mutex dialog_mu_;
  Chosen dialog_answer_;
  std::vector<std::string> dialog_titles_;
};

struct Host {
  MainLoop loop;
  std::unique_ptr<Server> server;
  std::shared_ptr<PageShell> shell;
  std::shared_ptr<AppCore> core;
  commands::ThreadPool pool;
  commands::Env env;
  fs::path data;
  fs::path home;
  Value commands = Value::array();  // each call a page made, in order: {"cmd":…,"args":…}
};

Response json_response(const Value& v) { return {200, "application/json", jsonio::compact(v)}; }
Response bad_request(std::string text) { return {400, "text/plain", std::move(text)}; }

// The dispatcher's answer in the bridge's form.
std::string bridge_answer(const commands::Answer& a) {
  if (a.ok) return "{\"ok\":true,\"value\":" + a.text + "}";
  return "{\"ok\":false,\"error\":" + jsonio::compact(Value(a.text)) + "}";
}

// The shell's own folder chooser for the pages, answered as the GTK shell
// answers it: folders only, the title shown, the test's answer returned.
Response pick_folder_for_page(Host& host, const std::string& args) {
  host.loop.call([&] { host.commands.push_back(Value{{"cmd", "plugin:dialog|open"}, {"args", args}}); });
  Result<Value> parsed = jsonio::parse(args);
  if (!parsed || !parsed->is_object() || !parsed->contains("directory") || (*parsed)["directory"] != true) {
    return {200, "application/json", bridge_answer(commands::Answer::error("the pages may only pick folders"))};
  }
  const Value& o = *parsed;
  std::string title = o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : "";
  Result<Chosen> chosen = host.shell->pick_folder(title, std::nullopt);
  if (!chosen) return {200, "application/json", bridge_answer(commands::Answer::error(chosen.error()))};
  Value path = chosen->has_value() ? Value(paths::text_of(chosen->value())) : Value();
  return {200, "application/json", bridge_answer(commands::Answer::value(path))};
}

Response invoke(Host& host, const Value& message) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return bad_request("expected {\"cmd\":…,\"args\":…}");
  }
  std::string cmd = message["cmd"].get<std::string>();
  std::string args = "{}";
  if (message.contains("args")) {
    args = message["args"].is_string() ? message["args"].get<std::string>() : jsonio::compact(message["args"]);
  }
  if (cmd == "plugin:dialog|open") return pick_folder_for_page(host, args);
  auto answered = std::make_shared<std::promise<commands::Answer>>();
  auto answer = answered->get_future();
  host.loop.post([&host, cmd, args, answered] {
    host.commands.push_back(Value{{"cmd", cmd}, {"args", args}});
    bool known = commands::dispatch_command(cmd, args, host.env,
                                            [answered](commands::Answer a) { answered->set_value(std::move(a)); });
    if (!known) answered->set_value(commands::Answer::error("command " + cmd + " not found"));
  });
  return {200, "application/json", bridge_answer(answer.get())};
}

// What the shell and the dispatcher saw, read on the main thread.
Value state_json(Host& host) {
  PageShell& shell = *host.shell;
  Value windows = Value::object();
  for (const auto& [label, w] : shell.windows) windows[label] = Value{{"visible", w.visible}, {"focused", w.focused}};
  Value events = Value::array();
  for (const auto& [name, payload] : shell.events) {
    Result<Value> parsed = jsonio::parse(payload);
    events.push_back(Value{{"event", name}, {"payload", parsed ? *parsed : Value(payload)}});
  }
  Value revealed = Value::array();
  for (const fs::path& p : shell.revealed) revealed.push_back(paths::text_of(p));
  return Value{{"data", paths::text_of(host.data)},
               {"home", paths::text_of(host.home)},
               {"commands", host.commands},
               {"calls", shell.calls},
               {"events", events},
               {"windows", windows},
               {"revealed", revealed},
               {"opened", shell.opened},
               {"dialogs", shell.dialog_titles()},
               {"exit", shell.exit_status ? Value(*shell.exit_status) : Value()},
               {"streams", host.server->streams().count()}};
}

Response handle(Host& host, const Request& req) {
  if (req.path == "/__test/bridge.js") return {200, "text/javascript", std::string(assets::bridge_script())};
  if (req.path == "/__test/state") return json_response(host.loop.call([&] { return state_json(host); }));
  if (req.path.starts_with("/__test/")) {
    if (req.method != "POST") return {405, "text/plain", "POST only"};
    Result<Value> body = jsonio::parse(req.body);
    if (!body || !body->is_object()) return bad_request("the body is not a JSON object");
    const Value& v = *body;
    if (req.path == "/__test/invoke") return invoke(host, v);
    if (req.path == "/__test/window") {
      if (!v.contains("label") || !v["label"].is_string()) return bad_request("label");
      host.loop.call([&] {
        host.shell->windows[v["label"].get<std::string>()] = {v.value("visible", false), v.value("focused", false)};
      });
      return json_response(nullptr);
    }
    if (req.path == "/__test/dialog") {
      Chosen chosen;
      if (v.contains("answer") && v["answer"].is_string()) chosen = fs::path(v["answer"].get<std::string>());
      host.shell->set_dialog_answer(std::move(chosen));
      return json_response(nullptr);
    }
    if (req.path == "/__test/emit") {
      if (!v.contains("event") || !v["event"].is_string()) return bad_request("event");
      std::string payload = v.contains("payload") ? jsonio::compact(v["payload"]) : "null";
      host.loop.call([&] { host.shell->emit(v["event"].get<std::string>(), payload); });
      return json_response(nullptr);
    }
    return {404, "text/plain", "no such route"};
  }
  if (req.method != "GET") return {405, "text/plain", "GET only"};
  std::optional<assets::Asset> asset = assets::find(req.path);
  if (!asset) return {404, "text/plain", "not in the asset table: " + req.path};
  return {200, std::string(asset->content_type), std::move(asset->bytes)};
}

int run(int argc, char** argv) {
  fs::path data;
  fs::path home;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--data") data = argv[i + 1];
    else if (flag == "--home") home = argv[i + 1];
  }
  if (data.empty() || home.empty()) {
    std::cerr << "usage: drawlyne-web-host --data DIR --home DIR\n";
    return 2;
  }

  Host host;
  host.data = data;
  host.home = home;
  auto server = Server::listen([&host](const Request& req) { return handle(host, req); }, "/__test/events");
  if (!server) {
    std::cerr << "drawlyne-web-host: " << server.error() << "\n";
    return 1;
  }
  host.server = std::move(*server);
  host.shell = std::make_shared<PageShell>(host.loop, host.server->streams());

  // Start at login as the program does it, with its autostart entry in the
  // test's home rather than the user's.
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  startup::connect_login_roads();

  Folders folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"};
  host.core = AppCore::create(folders, data);
  host.core->set_handle(host.shell);
  host.core->mark_registered();
  host.env.shell = host.shell;
  host.env.core = [&host] { return host.core; };
  host.env.runner = &host.pool;

  // The test holds our standard input; when it goes, so do we.
  std::thread([] {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    std::fflush(stdout);
    ::_exit(0);
  }).detach();
  std::thread([&host] { host.server->run(); }).detach();

  std::cout << "listening " << host.server->port() << std::endl;
  host.loop.run();
}

}  // namespace
}  // namespace drawlyne::webhost

int main(int argc, char** argv) { return drawlyne::webhost::run(argc, argv); }
