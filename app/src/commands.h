#pragma once
// The command bridge: the one road from the pages to the back end. A page
// calls a command by name with one JSON object of named arguments and gets
// one JSON value or one error text back.
//
// The dispatcher is a plain function of the name, the argument text and an
// environment; the shell calls it for every message of a page, tests call it
// directly. "main" commands run on the calling thread and answer before
// `dispatch_command` returns; "background" commands run on the runner and
// "worker" commands on the worker, and both answer later, on the main thread
// (through the shell's `run_on_main`).
//
// The worker runs one command at a time in the order they came: the commands
// that work on files or the logbook (passes, previews, undo, staging), which
// may take long and so must not hold up the main thread, and every command
// that reads or changes the configuration or the language, since a pass
// holds the configuration lock for as long as it runs. A page thus always
// sees the effects of the commands it sent before, in its order: a rule
// switched on after "run_now" is switched on after that pass, and the list it
// reads after an undo holds the undo. None of them waits for the main thread;
// what one asks of the windows, events or tray runs there just before its
// answer (`Call::then_on_main`). The main thread keeps the commands that only
// work on the windows, the pill's notice and fixed facts. When the program quits, the command the worker is running
// finishes first if it moves files (`AppCore::quit` waits for it), and those
// still queued never start.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/src/shell.h"
#include "rules/jsonio.h"

namespace drawlyne {

class AppCore;

namespace commands {

/// One call's answer: a compact JSON value, or one error text.
struct Answer {
  bool ok = true;
  std::string text;  // the JSON value when ok, else the error text itself

  static Answer value(const jsonio::Value& v);
  static Answer null() { return Answer{true, "null"}; }
  static Answer error(std::string text) { return Answer{false, std::move(text)}; }
  bool operator==(const Answer&) const = default;
};

using Reply = std::function<void(Answer)>;

/// Runs background commands.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual void spawn(std::function<void()> work) = 0;
};

/// A small pool of worker threads; the destructor finishes the queued work
/// and joins them.
class ThreadPool : public Runner {
 public:
  explicit ThreadPool(size_t threads = 4);
  ~ThreadPool() override;
  void spawn(std::function<void()> work) override;

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

/// What a call runs with.
struct Env {
  std::shared_ptr<Shell> shell;
  /// The registered application object, or null before start-up registered it.
  std::function<std::shared_ptr<AppCore>()> core;
  Runner* runner = nullptr;
  /// The worker: one thread, one command at a time (a `ThreadPool` of one).
  /// Without it, worker commands run on the calling thread.
  Runner* worker = nullptr;
};

/// Where a command runs.
enum class Where { main, background, worker };

/// One row of the command table.
struct CommandInfo {
  std::string_view name;
  Where where;
  std::vector<std::string_view> args;  // in decoding order
};

/// The table, in its fixed order.
const std::vector<CommandInfo>& table();

/// Dispatches one call. False when the name is not a command of the table
/// (compared exactly): the shell then answers its own not-found error, and
/// `reply` is never called. Otherwise `reply` is called exactly once, on the
/// main thread, unless the shell refuses to take work to the main thread any
/// more (the program is ending): then it is never called.
bool dispatch_command(std::string_view name, std::string_view args_json, const Env& env, Reply reply);

/// The answer of a command that needs the application object before start-up
/// registered it.
inline constexpr std::string_view kNotRegistered = "the application is still starting; try again in a moment";

}  // namespace commands
}  // namespace drawlyne
