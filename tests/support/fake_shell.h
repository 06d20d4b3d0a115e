#pragma once
// A shell that records what the core asks of it. Work for the main thread is
// queued and runs when the test calls `drain` (the test's thread plays the
// main thread); dialogs answer from values the test sets.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/src/shell.h"

namespace drawlyne::testing {

class FakeShell : public Shell {
 public:
  struct Window {
    bool visible = false;
    bool focused = false;
  };

  // -- what the test sets -----------------------------------------------------
  std::map<std::string, Window, std::less<>> windows;  // the windows that exist
  bool pill_creatable = true;
  Result<Chosen> folder_answer = Chosen{};
  Result<Chosen> save_answer = Chosen{};
  Result<Chosen> open_answer = Chosen{};
  Status reveal_answer = ok_status();
  /// Runs inside every dialog before it answers, outside the shell's lock
  /// (a test holds a dialog open with it).
  std::function<void()> while_dialog_open;
  /// Runs when the core ends the process (here `exit` returns).
  std::function<void()> on_exit;
  /// Set: work for the main thread is refused, as when the program is ending.
  std::atomic<bool> refuse_main{false};

  // -- what the core did ------------------------------------------------------
  std::vector<std::pair<std::string, std::string>> events;  // name, payload
  std::vector<std::string> calls;                           // "show main", "hide pill", "show_pill", ...
  std::vector<std::filesystem::path> revealed;
  std::vector<std::string> opened;
  std::vector<std::string> dialogs;  // titles, in order
  /// Every dialog opened, in order, with what it was opened with.
  struct Dialog {
    std::string kind;  // "folder", "save" or "open"
    std::string title;
    std::string default_name;
    FileFilter filter;
    std::optional<std::filesystem::path> start;
    std::thread::id thread;
  };
  std::vector<Dialog> dialog_log;
  std::optional<int> exit_status;
  /// Set when a main-thread method was called on another thread than the one
  /// that made this shell (the test's main thread).
  std::atomic<bool> called_off_main{false};

  bool run_on_main(std::function<void()> work) override {
    if (refuse_main) return false;
    std::lock_guard hold(mu_);
    queue_.push_back(std::move(work));
    return true;
  }

  /// Runs the queued main-thread work, also work queued meanwhile; answers
  /// how many ran.
  int drain() {
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard hold(mu_);
        if (queue_.empty()) return ran;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
      ++ran;
    }
  }

  size_t queued() {
    std::lock_guard hold(mu_);
    return queue_.size();
  }

  bool window_exists(std::string_view label) override {
    note_thread();
    return windows.find(label) != windows.end();
  }
  bool window_visible_and_focused(std::string_view label) override {
    note_thread();
    auto w = windows.find(label);
    return w != windows.end() && w->second.visible && w->second.focused;
  }
  void show_window(std::string_view label) override {
    note_thread();
    calls.push_back("show " + std::string(label));
    auto w = windows.find(label);
    if (w != windows.end()) w->second = {true, true};
  }
  void hide_window(std::string_view label) override {
    note_thread();
    calls.push_back("hide " + std::string(label));
    auto w = windows.find(label);
    if (w != windows.end()) w->second = {false, false};
  }
  bool show_pill() override {
    note_thread();
    calls.push_back("show_pill");
    if (!pill_creatable) return false;
    windows[std::string(kPillWindow)] = {true, false};
    return true;
  }
  void emit(std::string_view event, std::string_view payload_json) override {
    note_thread();
    events.emplace_back(event, payload_json);
  }
  void refresh_tray() override {
    note_thread();
    calls.push_back("refresh_tray");
  }
  void exit(int status) override {
    note_thread();
    exit_status = status;
    if (on_exit) on_exit();
  }
  Status reveal(const std::filesystem::path& file) override {
    revealed.push_back(file);
    return reveal_answer;
  }
  Status open_uri(std::string_view uri) override {
    opened.emplace_back(uri);
    return ok_status();
  }
  Result<Chosen> pick_folder(std::string_view title, const std::optional<std::filesystem::path>& start) override {
    // Field by field: GCC 12 at -O3 takes an empty filter in a braced list for uninitialised.
    Dialog opened;
    opened.kind = "folder";
    opened.title = std::string(title);
    opened.start = start;
    opened.thread = std::this_thread::get_id();
    return answer(std::move(opened), folder_answer);
  }
  Result<Chosen> save_file(std::string_view title, std::string_view default_name, const FileFilter& filter) override {
    return answer({"save", std::string(title), std::string(default_name), filter, {}, std::this_thread::get_id()},
                  save_answer);
  }
  Result<Chosen> open_file(std::string_view title, const FileFilter& filter) override {
    return answer({"open", std::string(title), "", filter, {}, std::this_thread::get_id()}, open_answer);
  }

  std::vector<Dialog> opened_dialogs() {
    std::lock_guard hold(mu_);
    return dialog_log;
  }

  bool pill_visible() const {
    auto w = windows.find(kPillWindow);
    return w != windows.end() && w->second.visible;
  }

 private:
  Result<Chosen> answer(Dialog opened, const Result<Chosen>& a) {
    {
      std::lock_guard hold(mu_);
      dialogs.push_back(opened.title);
      dialog_log.push_back(std::move(opened));
    }
    if (while_dialog_open) while_dialog_open();
    return a;
  }

  void note_thread() {
    if (std::this_thread::get_id() != made_on_) called_off_main = true;
  }

  const std::thread::id made_on_ = std::this_thread::get_id();
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace drawlyne::testing
