// Reading and appending logbooks of 10^4, 10^5 and 10^6 lines, beside a raw
// read of the same file. Goals, as the counter "x_raw" gives the factor:
// reading (with parsing) costs at most 20 times the raw read (BM_ReadLog), and
// the command "get_undo_log", which the Logbook tab calls every time it opens,
// at most 25 times (BM_GetUndoLog).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/src/appcore.h"
#include "app/src/commands.h"
#include "app/src/undo.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using drawlyne::UndoEntry;

std::vector<UndoEntry> make_entries(int64_t n, int64_t first = 0) {
  std::vector<UndoEntry> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = first; i < first + n; ++i) {
    UndoEntry e;
    e.id = "1700000000-" + std::to_string(i);
    e.ts = 1700000000 + i / 10;
    e.rule = i % 3 == 0 ? "Tidy Downloads" : "Sort Desktop screenshots";
    e.kind = i % 5 == 0 ? "staged" : "moved";
    e.from = "/home/someone/Downloads/Quarterly report " + std::to_string(i) + ".pdf";
    e.to = "/home/someone/Documents/Reports/2024/Quarterly report " + std::to_string(i) + ".pdf";
    e.undone = i % 7 == 0;
    e.run = "1700000000-" + std::to_string(i - i % 4);
    if (i % 4 == 0) e.why = "invoice";
    out.push_back(std::move(e));
  }
  return out;
}

drawlyne::testing::TempDir& scratch() {
  static drawlyne::testing::TempDir s;
  return s;
}

// A logbook of n lines, written once per run.
const fs::path& log_of(int64_t n) {
  static std::map<int64_t, fs::path> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  fs::path p = scratch().path() / ("log-" + std::to_string(n) + ".jsonl");
  constexpr int64_t kChunk = 100000;
  for (int64_t at = 0; at < n; at += kChunk) {
    if (!drawlyne::undo::append(p, make_entries(std::min(kChunk, n - at), at)).ok()) std::abort();
  }
  return made.emplace(n, p).first->second;
}

std::string raw_read(const fs::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  out.reserve(fs::file_size(p));
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Mean seconds of one raw read of the file, over at least a fifth of a second.
double raw_read_seconds(const fs::path& p) {
  benchmark::DoNotOptimize(raw_read(p));  // warm the page cache
  int runs = 0;
  const auto t0 = std::chrono::steady_clock::now();
  do {
    benchmark::DoNotOptimize(raw_read(p));
    ++runs;
  } while (seconds_since(t0) < 0.2);
  return seconds_since(t0) / runs;
}

void BM_RawRead(benchmark::State& state) {
  const fs::path& p = log_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(raw_read(p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p)));
}

void BM_ReadLog(benchmark::State& state) {
  const fs::path& p = log_of(state.range(0));
  const double raw = raw_read_seconds(p);
  size_t read = 0;
  int64_t runs = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    read = drawlyne::undo::read_log(p).size();
    ++runs;
  }
  const double mean = seconds_since(t0) / static_cast<double>(runs);
  if (read != static_cast<size_t>(state.range(0))) state.SkipWithError("entries lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p)));
  state.counters["raw_ms"] = raw * 1e3;
  state.counters["x_raw"] = mean / raw;
}

// The command through the dispatcher, its JSON answer included, over an
// application object whose logbook is that file.
void BM_GetUndoLog(benchmark::State& state) {
  const fs::path& p = log_of(state.range(0));
  const double raw = raw_read_seconds(p);
  const fs::path home = scratch().path() / "home";
  const drawlyne::Folders folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"};
  auto shell = std::make_shared<drawlyne::testing::FakeShell>();
  std::shared_ptr<drawlyne::AppCore> core = drawlyne::AppCore::create(folders, scratch().path() / "data");
  fs::create_directories(core->log_path().parent_path());
  fs::remove(core->log_path());
  fs::create_hard_link(p, core->log_path());
  drawlyne::commands::Env env;
  env.shell = shell;
  env.core = [&] { return core; };

  size_t answered = 0;
  int64_t runs = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    drawlyne::commands::dispatch_command("get_undo_log", "{}", env, [&](drawlyne::commands::Answer a) {
      answered = a.ok ? a.text.size() : 0;
    });
    ++runs;
  }
  const double mean = seconds_since(t0) / static_cast<double>(runs);
  if (answered == 0) state.SkipWithError("no list answered");
  state.counters["raw_ms"] = raw * 1e3;
  state.counters["x_raw"] = mean / raw;
  core->stop_threads();
}

// One pass's worth of entries (or a whole history at once) added to a fresh file.
void BM_Append(benchmark::State& state) {
  const std::vector<UndoEntry> entries = make_entries(state.range(0));
  const fs::path p = scratch().path() / "append.jsonl";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(p);
    state.ResumeTiming();
    if (!drawlyne::undo::append(p, entries).ok()) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries.size()));
}

// A typical pass: a few entries added to a long logbook; its cost must not
// grow with the logbook.
void BM_AppendFewToLong(benchmark::State& state) {
  const fs::path p = scratch().path() / "long.jsonl";
  fs::copy_file(log_of(state.range(0)), p, fs::copy_options::overwrite_existing);
  const std::vector<UndoEntry> entries = make_entries(3, state.range(0));
  for (auto _ : state) {
    if (!drawlyne::undo::append(p, entries).ok()) state.SkipWithError("append failed");
  }
}

}  // namespace

BENCHMARK(BM_RawRead)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLog)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUndoLog)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendFewToLong)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
