// Reading and appending logbooks of 10^4, 10^5 and 10^6 lines, beside a raw
// read of the same file. Goals, as the counter "x_raw" gives the factor:
// reading (with parsing) costs at most 20 times the raw read (BM_ReadLog), and
// the command "get_undo_log", which the Logbook tab calls every time it opens,
// at most 25 times (BM_GetUndoLog). Undo and redo through the dispatcher (the
// commands "undo_action" and "redo_action", one entry in the middle of a
// logbook of 10^4 and 10^5 lines, its file really moved) cost at most twice
// reading that logbook file, writing it to a new file, flushing that and
// renaming it into place once, as the counter "x_floor" gives it
// (BM_UndoRedo; the rounds of the two alternate, the medians compared).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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

// Reads the file and puts a copy of it in place of `to` the careful way:
// a new file written, flushed and renamed. What any rewrite of the logbook
// needs at the least.
void floor_rewrite(const fs::path& p, const fs::path& to) {
  const std::string text = raw_read(p);
  const fs::path temp = to.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), to.c_str()) != 0) std::abort();
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// "undo_action" and "redo_action" in turn on one entry in the middle of a
// logbook of n lines, each beside one careful copy of that logbook.
void BM_UndoRedo(benchmark::State& state) {
  const int64_t n = state.range(0);
  const fs::path root = scratch().path() / ("undo-" + std::to_string(n));
  const fs::path home = root / "home";
  const drawlyne::Folders folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"};
  fs::create_directories(home / "Downloads");
  fs::create_directories(home / "Documents");
  auto shell = std::make_shared<drawlyne::testing::FakeShell>();
  std::shared_ptr<drawlyne::AppCore> core = drawlyne::AppCore::create(folders, root / "data");

  std::vector<UndoEntry> entries = make_entries(n);
  UndoEntry& middle = entries[static_cast<size_t>(n / 2)];
  middle.from = (home / "Downloads" / "report.pdf").string();
  middle.to = (home / "Documents" / "report.pdf").string();
  middle.undone = false;
  middle.redone = false;
  middle.purged = false;
  const std::string id = middle.id;
  { std::ofstream(middle.to) << "a report"; }
  if (!drawlyne::undo::append(core->log_path(), entries).ok()) std::abort();
  entries.clear();

  drawlyne::commands::Env env;
  env.shell = shell;
  env.core = [&] { return core; };
  const std::string args = R"({"id":")" + id + R"("})";
  const fs::path copy = root / "floor.jsonl";

  std::vector<double> action_s, floor_s;
  bool undo = true;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    floor_rewrite(core->log_path(), copy);
    floor_s.push_back(seconds_since(t0));

    bool done = false;
    t0 = std::chrono::steady_clock::now();
    drawlyne::commands::dispatch_command(undo ? "undo_action" : "redo_action", args, env,
                                         [&](drawlyne::commands::Answer a) { done = a.ok; });
    shell->drain();
    action_s.push_back(seconds_since(t0));
    if (!done) state.SkipWithError("the action failed");
    undo = !undo;
  }
  const double action = median_of(action_s), floor = median_of(floor_s);
  state.counters["action_ms"] = action * 1e3;
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["x_floor"] = action / floor;
  state.SetLabel(n >= 100'000 ? "goal: x_floor <= 2" : "goal at 10^5 entries");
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
BENCHMARK(BM_UndoRedo)->Arg(10'000)->Arg(100'000)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendFewToLong)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
