// A pass of the ten shipped recipes, all switched on and watching one folder
// of 10^4 or 10^5 files, beside what the system itself needs for the same
// work: a bare listing (readdir and lstat of every entry) for a pass where
// nothing matches, and a bare loop of rename(2) for a pass that moves every
// file. The ratios are printed at the end of the run.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/src/engine.h"
#include "app/src/presets.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace drawlyne;

namespace {

using Stopwatch = std::chrono::steady_clock;

// One folder of n files, all of one age, kept for every benchmark of that size.
struct Folder {
  testing::TempDir scratch;
  fs::path root;  // holds "home" (the user's folders) and "watch"
  fs::path watch;
  std::vector<std::string> names;
  std::vector<Rule> recipes;
  Folders folders;

  Folder(size_t n, bool old) {
    root = scratch.path();
    watch = root / "watch";
    const fs::path home = root / "home";
    folders = Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"};
    fs::create_directories(watch);
    const time_t age = old ? 10 * 86400 : 0;
    const struct timespec when[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    for (size_t i = 0; i < n; ++i) {
      // Names no recipe asks for by pattern, of a kind no category holds.
      names.push_back("file-" + std::to_string(i) + ".dat");
      const fs::path p = watch / names.back();
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) throw std::runtime_error("cannot create " + p.string());
      ::futimens(fd, when);
      ::close(fd);
    }
    for (Rule r : presets::default_rules()) {
      r.enabled = true;
      r.watches = {watch.string()};
      recipes.push_back(std::move(r));
    }
  }
  PassResult pass() const {
    PassContext ctx;
    ctx.now = Clock::now();
    ctx.folders = folders;
    ctx.staging_root = root / "data" / "staging";
    ctx.settle_seconds = 0;
    PassResult all;
    for (const Rule& r : recipes) {
      if (r.enabled && r.mode == Mode::Watch) all.absorb(engine::run_rule(r, ctx));
    }
    return all;
  }

  // Where the moving pass puts every file: "{watch}/Sorted/{category}".
  fs::path sorted() const { return watch / "Sorted" / "Other"; }

  // Puts the moved files back, outside the timing.
  void restore(const fs::path& from) const {
    for (const std::string& n : names) ::rename((from / n).c_str(), (watch / n).c_str());
  }
};

Folder& folder(size_t n, bool old) {
  static std::map<std::pair<size_t, bool>, std::unique_ptr<Folder>> made;
  auto& f = made[{n, old}];
  if (!f) f = std::make_unique<Folder>(n, old);
  return *f;
}

std::map<std::string, double>& seconds_per_pass() {
  static std::map<std::string, double> m;
  return m;
}

void note(benchmark::State& state, const std::string& what, double total) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  seconds_per_pass()[what + "/" + std::to_string(state.range(0))] = total / static_cast<double>(state.iterations());
}

// Times `work` in every iteration and `reset` (untimed) after it.
template <class Work, class Reset>
void run_timed(benchmark::State& state, const std::string& what, Work work, Reset reset) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Stopwatch::now();
    work();
    const double s = std::chrono::duration<double>(Stopwatch::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    reset();
  }
  note(state, what, total);
}

void BareListing(benchmark::State& state) {
  const Folder& f = folder(static_cast<size_t>(state.range(0)), false);
  run_timed(
      state, "listing",
      [&] {
        DIR* d = ::opendir(f.watch.c_str());
        size_t seen = 0;
        while (const dirent* e = ::readdir(d)) {
          struct stat st;
          if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++seen;
        }
        ::closedir(d);
        benchmark::DoNotOptimize(seen);
      },
      [] {});
}

void PassNothingMatches(benchmark::State& state) {
  const Folder& f = folder(static_cast<size_t>(state.range(0)), false);
  run_timed(
      state, "pass_nothing",
      [&] {
        const PassResult r = f.pass();
        if (!r.moves.empty() || !r.skips.empty()) state.SkipWithError("a file matched");
      },
      [] {});
}

void BareRenames(benchmark::State& state) {
  const Folder& f = folder(static_cast<size_t>(state.range(0)), true);
  const fs::path to = f.root / "bare";
  fs::create_directories(to);
  run_timed(
      state, "renames",
      [&] {
        for (const std::string& n : f.names) ::rename((f.watch / n).c_str(), (to / n).c_str());
      },
      [&] { f.restore(to); });
}

void PassMovesEverything(benchmark::State& state) {
  const Folder& f = folder(static_cast<size_t>(state.range(0)), true);
  run_timed(
      state, "pass_moving",
      [&] {
        const PassResult r = f.pass();
        if (r.moves.size() != f.names.size() || !r.skips.empty()) state.SkipWithError("not every file was moved");
      },
      [&] { f.restore(f.sorted()); });
}

BENCHMARK(BareListing)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PassNothingMatches)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareRenames)->Arg(10'000)->Arg(100'000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PassMovesEverything)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& m = seconds_per_pass();
  for (const char* n : {"10000", "100000"}) {
    const std::string size(n);
    if (m.count("listing/" + size) && m.count("pass_nothing/" + size))
      std::printf("%s files: pass where nothing matches = %.2f x bare listing (goal <= 3)\n", n,
                  m["pass_nothing/" + size] / m["listing/" + size]);
    if (m.count("renames/" + size) && m.count("pass_moving/" + size))
      std::printf("%s files: pass that moves every file = %.2f x bare renames (goal <= 2)\n", n,
                  m["pass_moving/" + size] / m["renames/" + size]);
  }
  return 0;
}
