// What the benchmarks of whole passes share: medians of rounds, the
// application object over a scratch folder with every shipped recipe on, and
// the peak memory of one pass measured in a fresh process of its own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/src/appcore.h"
#include "app/src/presets.h"

extern char** environ;

namespace drawlyne::bench {

using Stopwatch = std::chrono::steady_clock;

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double seconds_since(Stopwatch::time_point t0) {
  return std::chrono::duration<double>(Stopwatch::now() - t0).count();
}

/// A field of /proc/self/status in KiB ("VmHWM:"), or -1.
inline long kib_of(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

/// The application object over `root`, with every shipped recipe on, watching `watch`.
inline std::shared_ptr<AppCore> core_over(const std::filesystem::path& root, const std::filesystem::path& watch) {
  const std::filesystem::path home = root / "home";
  auto core = AppCore::create(Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"},
                              root / "data");
  core->with_config([&](Config& c) {
    c.settings.settle_seconds = 0;
    c.rules.clear();
    for (Rule r : presets::default_rules()) {
      r.enabled = true;
      r.watches = {watch.string()};
      c.rules.push_back(std::move(r));
    }
  });
  return core;
}

/// Starts this program again with `args` after its name and reads the one
/// number it prints (a measurement made in a fresh process); -1 when it failed.
/// `scratch` holds the printed text.
inline long number_from_fresh_process(const std::filesystem::path& scratch, const std::vector<std::string>& args) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::filesystem::create_directories(scratch);
  const std::string out = (scratch / "memory.txt").string();
  std::vector<const char*> argv{self.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const int err = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (err != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  long bytes = -1;
  std::ifstream(out) >> bytes;
  return bytes;
}

}  // namespace drawlyne::bench
