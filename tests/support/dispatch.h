#pragma once
// The real dispatcher over a real application object in a temporary data
// folder, with a recording shell: what the command tests call.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/src/appcore.h"
#include "app/src/commands.h"
#include "app/src/i18n.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace drawlyne::testing {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_choice("en");
    for (const auto& f : {folders.desktop, folders.downloads, folders.documents, folders.pictures}) {
      std::filesystem::create_directories(f);
    }
    core = AppCore::create(folders, data);
    core->set_handle(shell);
    core->mark_registered();
    env.shell = shell;
    env.core = [this] { return registered ? core : nullptr; };
    env.runner = &pool;
    env.worker = &worker;
  }
  void TearDown() override {
    EXPECT_FALSE(shell->called_off_main) << "a main-thread method of the shell was called on another thread";
    if (core) core->stop_threads();
    i18n::set_choice("system");
  }

  /// Calls a command and waits for its answer (a background or worker
  /// command's answer arrives through the main thread, which this test's
  /// thread plays); none
  /// when the name is not a command.
  std::optional<commands::Answer> call(std::string_view name, std::string_view args = "{}") {
    std::optional<commands::Answer> got;
    bool handled = commands::dispatch_command(name, args, env, [&](commands::Answer a) { got = std::move(a); });
    if (!handled) {
      EXPECT_FALSE(got.has_value()) << "a command that is not handled answered";
      return std::nullopt;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!got && std::chrono::steady_clock::now() < end) {
      if (shell->drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(got.has_value()) << name << " never answered";
    return got;
  }
  /// The answer's JSON value; fails the test on an error.
  jsonio::Value ok(std::string_view name, std::string_view args = "{}") {
    auto a = call(name, args);
    if (!a) return {};
    EXPECT_TRUE(a->ok) << name << ": " << a->text;
    if (!a->ok) return {};
    return jsonio::parse(a->text).value();
  }
  /// The answer's error text; fails the test on success.
  std::string refused(std::string_view name, std::string_view args = "{}") {
    auto a = call(name, args);
    if (!a) return {};
    EXPECT_FALSE(a->ok) << name << " answered " << a->text;
    return a->text;
  }

  TempDir tmp;
  Folders folders{tmp / "home", tmp / "home/Desktop", tmp / "home/Downloads", tmp / "home/Documents",
                  tmp / "home/Pictures"};
  std::filesystem::path data = tmp / "data";
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<AppCore> core;
  bool registered = true;
  commands::ThreadPool pool{2};
  commands::ThreadPool worker{1};
  commands::Env env;
};

}  // namespace drawlyne::testing
