#pragma once
// The command bridge: the one road from the pages to the back end. A page
// calls a command by name with one JSON object of named arguments and gets
// one JSON value or one error text back.
//
// The dispatcher is a plain function of the name, the argument text and an
// environment; the shell calls it for every message of a page, tests call it
// directly. "main" commands run on the calling thread and answer before
// `dispatch_command` returns; "background" commands run on the runner and
// answer later, on the main thread (through the shell's `run_on_main`).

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
};

/// Where a command runs.
enum class Where { main, background };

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
/// `reply` is never called. Otherwise `reply` is called exactly once.
bool dispatch_command(std::string_view name, std::string_view args_json, const Env& env, Reply reply);

/// The answer of a command that needs the application object before start-up
/// registered it.
inline constexpr std::string_view kNotRegistered = "the application is still starting; try again in a moment";

}  // namespace commands
}  // namespace drawlyne
