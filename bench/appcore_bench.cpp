// Full passes through the application object, logbook append included, with
// the ten shipped recipes switched on over one folder, beside what the system
// itself needs for the same work. Printed, each with its goal:
//
// - a pass that moves every file (10 days old) against a bare readdir, lstat
//   and one rename(2) per file into the folder the pass moves them to: at
//   most 1.3 times;
// - a pass where nothing matches (the files are new) against a bare readdir
//   and lstat: at most 1.3 times;
// - the peak memory of a pass that moves all of 10^5 files, above the
//   process's start, per moved file: at most 300 bytes. Measured in a fresh
//   process of its own (this program started again), from its high-water mark.
//
// Rounds of the bare work and of the pass alternate, seven of each; the
// medians' ratio is printed. Arguments: the file counts (default 10^4 and 10^5).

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
#include <stdexcept>
#include <string>
#include <vector>

#include "app/src/appcore.h"
#include "bench/pass_bench_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace drawlyne;
using Stopwatch = bench::Stopwatch;
using bench::core_over;
using bench::kib_of;
using bench::median;
using bench::seconds_since;

namespace {

constexpr int kRounds = 7;
constexpr double kTimeGoal = 1.3;
constexpr double kBytesGoal = 300;
constexpr size_t kMemoryFiles = 100'000;

// Names no recipe asks for by pattern, of a kind no category holds.
std::vector<std::string> names_of(size_t n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (size_t i = 0; i < n; ++i) names.push_back("file-" + std::to_string(i) + ".dat");
  return names;
}

void make_files(const fs::path& watch, const std::vector<std::string>& names, time_t age) {
  fs::create_directories(watch);
  const time_t when = ::time(nullptr) - age;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  for (const std::string& n : names) {
    const fs::path p = watch / n;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p.string());
    ::futimens(fd, times);
    ::close(fd);
  }
}

// Puts the files back where they were, outside the timing.
void restore(const fs::path& from, const fs::path& watch, const std::vector<std::string>& names) {
  for (const std::string& n : names) ::rename((from / n).c_str(), (watch / n).c_str());
}

// The bare work: every entry listed and its status read; with `to`, each
// file renamed there by its full path, built in place.
void bare(const fs::path& watch, const fs::path* to) {
  std::string from_path = watch.string() + "/", to_path = to != nullptr ? to->string() + "/" : "";
  const size_t from_base = from_path.size(), to_base = to_path.size();
  DIR* d = ::opendir(watch.c_str());
  while (const dirent* e = ::readdir(d)) {
    struct stat st;
    if (e->d_name[0] == '.' || ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (to == nullptr || !S_ISREG(st.st_mode)) continue;
    from_path.resize(from_base);
    from_path += e->d_name;
    to_path.resize(to_base);
    to_path += e->d_name;
    ::rename(from_path.c_str(), to_path.c_str());
  }
  ::closedir(d);
}

// In the fresh process: one moving pass over `watch`, the rise of the
// high-water mark printed in bytes.
int measure_memory(const fs::path& root, const fs::path& watch, size_t n) {
  const long start = kib_of("VmHWM:");
  auto core = core_over(root, watch);
  PassResult r = core->run_enabled();
  const long peak = kib_of("VmHWM:");
  if (r.moves.size() != n || !r.skips.empty()) {
    std::fprintf(stderr, "not every file moved: %zu of %zu\n", r.moves.size(), n);
    return 1;
  }
  std::printf("%ld\n", (peak - start) * 1024);
  return 0;
}

// Starts this program again to measure one pass's memory; the bytes, or -1.
long memory_of_pass(const fs::path& root, const fs::path& watch, size_t n) {
  return bench::number_from_fresh_process(root, {"--memory", root.string(), watch.string(), std::to_string(n)});
}

void run_size(size_t n) {
  testing::TempDir scratch;
  const std::vector<std::string> names = names_of(n);
  const fs::path old_files = scratch / "old", new_files = scratch / "new";
  make_files(old_files, names, 10 * 86400);
  make_files(new_files, names, 0);
  // The bare renames go where the pass puts these files ("{watch}/Sorted/{category}").
  const fs::path bare_to = old_files / "Sorted" / "Other";
  fs::create_directories(bare_to);

  // Moving every file.
  {
    auto core = core_over(scratch / "moving", old_files);
    std::vector<double> bare_s, pass_s;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Stopwatch::now();
      bare(old_files, &bare_to);
      bare_s.push_back(seconds_since(t0));
      restore(bare_to, old_files, names);

      t0 = Stopwatch::now();
      PassResult r = core->run_enabled();
      pass_s.push_back(seconds_since(t0));
      if (r.moves.size() != n || !r.skips.empty()) {
        std::fprintf(stderr, "not every file moved: %zu of %zu, %zu skips\n", r.moves.size(), n, r.skips.size());
        std::exit(1);
      }
      restore(fs::path(r.moves.front().to).parent_path(), old_files, names);
      fs::remove(core->log_path());
    }
    const double b = median(bare_s), p = median(pass_s);
    std::printf("%zu files, every one moved: bare readdir+lstat+rename %.1f ms, pass with logbook %.1f ms\n", n,
                b * 1e3, p * 1e3);
    std::printf("%zu files: pass that moves every file = %.2f x bare (goal <= %.1f)\n", n, p / b, kTimeGoal);
  }

  // Nothing matches. Nothing changes either, so a round times several
  // listings and several passes in a row: a small folder's round is then
  // long enough not to be decided by one hiccup of a busy machine.
  {
    auto core = core_over(scratch / "nothing", new_files);
    const size_t reps = std::max<size_t>(1, 100'000 / n);
    std::vector<double> bare_s, pass_s;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Stopwatch::now();
      for (size_t i = 0; i < reps; ++i) bare(new_files, nullptr);
      bare_s.push_back(seconds_since(t0) / static_cast<double>(reps));

      t0 = Stopwatch::now();
      for (size_t i = 0; i < reps; ++i) {
        PassResult r = core->run_enabled();
        if (!r.moves.empty() || !r.skips.empty()) {
          std::fprintf(stderr, "a file matched\n");
          std::exit(1);
        }
      }
      pass_s.push_back(seconds_since(t0) / static_cast<double>(reps));
    }
    const double b = median(bare_s), p = median(pass_s);
    std::printf("%zu files, none matching: bare readdir+lstat %.1f ms, pass %.1f ms\n", n, b * 1e3, p * 1e3);
    std::printf("%zu files: pass where nothing matches = %.2f x bare (goal <= %.1f)\n", n, p / b, kTimeGoal);
  }

  // Memory, in a process of its own, for the large folder the goal is set for.
  if (n < kMemoryFiles) return;
  const long bytes = memory_of_pass(scratch / "memory", old_files, n);
  if (bytes < 0) {
    std::fprintf(stderr, "the memory measurement failed\n");
    std::exit(1);
  }
  std::printf("%zu files: peak memory of a pass that moves every file = %.0f bytes per file (goal <= %.0f)\n", n,
              static_cast<double>(bytes) / static_cast<double>(n), kBytesGoal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--memory") == 0) {
    return measure_memory(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
  }
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10'000, 100'000};
  for (size_t n : sizes) run_size(n);
  return 0;
}
