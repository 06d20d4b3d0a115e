// "run_now" through the command dispatcher, its answer included, beside
// `AppCore::run_enabled` doing the same pass over the same folder: the ten
// shipped recipes switched on over one folder of which 60% of the files are
// old enough to move and the rest are new. Printed, each with its goal:
//
// - the dispatcher's "run_now" against `run_enabled`: at most 1.3 times;
// - the peak memory of "run_now" through the dispatcher over 10^5 files,
//   above the process's start, per moved file: at most 400 bytes. Measured in
//   a fresh process of its own (this program started again), from its
//   high-water mark; the same figure for `run_enabled` alone is printed
//   beside it.
//
// Rounds of the two alternate, five of each; the medians' ratio is printed.
// Arguments: the file counts (default 10^5).

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/src/appcore.h"
#include "app/src/commands.h"
#include "bench/pass_bench_support.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace drawlyne;
using Stopwatch = bench::Stopwatch;
using bench::core_over;
using bench::kib_of;
using bench::median;
using bench::seconds_since;

namespace {

constexpr int kRounds = 5;
constexpr double kTimeGoal = 1.3;
constexpr double kBytesGoal = 400;
constexpr size_t kMemoryFiles = 100'000;

// Three files in five are ten days old (every recipe that moves by age takes
// them); the others are new and stay. No recipe asks for these names or kinds.
size_t make_files(const fs::path& watch, size_t n) {
  fs::create_directories(watch);
  const time_t now = ::time(nullptr);
  size_t old = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool moving = i % 5 < 3;
    old += moving ? 1 : 0;
    const time_t when = moving ? now - 10 * 86400 : now;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    const fs::path p = watch / ("file-" + std::to_string(i) + ".dat");
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p.string());
    ::futimens(fd, times);
    ::close(fd);
  }
  return old;
}

// Puts every file of the folders below `watch` back into it, outside the timing.
void restore(const fs::path& watch) {
  std::vector<fs::path> folders;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(watch)) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  for (const fs::path& folder : folders) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& f : fs::directory_iterator(folder)) {
      if (f.is_regular_file()) files.push_back(f.path());
    }
    for (const fs::path& f : files) ::rename(f.c_str(), (watch / f.filename()).c_str());
  }
}

// One "run_now" through the dispatcher and the worker, answered on this
// thread (the main thread here); its answer's length, or 0 when it failed.
size_t run_now(const std::shared_ptr<AppCore>& core, const std::shared_ptr<testing::FakeShell>& shell) {
  commands::ThreadPool worker(1);
  commands::Env env;
  env.shell = shell;
  env.core = [core] { return core; };
  env.worker = &worker;
  bool got = false;
  size_t answered = 0;
  commands::dispatch_command("run_now", "{}", env, [&](commands::Answer a) {
    answered = a.ok ? a.text.size() : 0;
    got = true;
  });
  while (!got) {
    if (shell->drain() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return answered;
}

// In the fresh process: one pass over `watch` by `how` ("run_now" or
// "run_enabled"), the rise of the high-water mark printed in bytes.
int measure_memory(const std::string& how, const fs::path& root, const fs::path& watch) {
  auto shell = std::make_shared<testing::FakeShell>();
  const long start = kib_of("VmHWM:");
  auto core = core_over(root, watch);
  bool done = false;
  if (how == "run_now") {
    done = run_now(core, shell) > 0;
  } else {
    done = !core->run_enabled().moves.empty();
  }
  const long peak = kib_of("VmHWM:");
  if (!done) {
    std::fprintf(stderr, "the pass failed\n");
    return 1;
  }
  std::printf("%ld\n", (peak - start) * 1024);
  return 0;
}

// Starts this program again to measure one pass's memory; the bytes, or -1.
long memory_of(const std::string& how, const fs::path& root, const fs::path& watch) {
  return bench::number_from_fresh_process(root, {"--memory", how, root.string(), watch.string()});
}

void run_size(size_t n) {
  testing::TempDir scratch;
  const fs::path watch = scratch / "watch";
  const size_t moving = make_files(watch, n);
  auto shell = std::make_shared<testing::FakeShell>();
  auto core = core_over(scratch / "data", watch);

  std::vector<double> pass_s, command_s;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Stopwatch::now();
    PassResult r = core->run_enabled();
    pass_s.push_back(seconds_since(t0));
    if (r.moves.size() != moving) {
      std::fprintf(stderr, "moved %zu of the %zu old files\n", r.moves.size(), moving);
      std::exit(1);
    }
    r = PassResult{};
    restore(watch);
    fs::remove(core->log_path());

    t0 = Stopwatch::now();
    const size_t answered = run_now(core, shell);
    command_s.push_back(seconds_since(t0));
    if (answered == 0) {
      std::fprintf(stderr, "run_now failed\n");
      std::exit(1);
    }
    restore(watch);
    fs::remove(core->log_path());
  }
  const double p = median(pass_s), c = median(command_s);
  std::printf("%zu files, %zu moved: run_enabled %.1f ms, dispatcher run_now %.1f ms\n", n, moving, p * 1e3, c * 1e3);
  std::printf("%zu files: dispatcher run_now = %.2f x run_enabled (goal <= %.1f)\n", n, c / p, kTimeGoal);
  core->stop_threads();

  if (n < kMemoryFiles) return;
  const long pass_bytes = memory_of("run_enabled", scratch / "memory-pass", watch);
  restore(watch);
  const long command_bytes = memory_of("run_now", scratch / "memory-command", watch);
  restore(watch);
  if (pass_bytes < 0 || command_bytes < 0) {
    std::fprintf(stderr, "the memory measurement failed\n");
    std::exit(1);
  }
  const auto per_file = [&](long bytes) { return static_cast<double>(bytes) / static_cast<double>(moving); };
  std::printf("%zu files: peak memory per moved file: run_enabled %.0f bytes, dispatcher run_now %.0f bytes (goal <= %.0f)\n",
              n, per_file(pass_bytes), per_file(command_bytes), kBytesGoal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--memory") == 0) return measure_memory(argv[2], argv[3], argv[4]);
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100'000};
  for (size_t n : sizes) run_size(n);
  return 0;
}
