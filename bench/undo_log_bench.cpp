// "get_undo_log" through the dispatcher on a logbook of 10^6 lines (the page
// asks for it every time the Logbook tab opens), beside a raw read of the
// same file. Both are timed in the same run, five rounds each after one to
// warm the cache; the medians' ratio is printed. Goal: at most 25.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/src/appcore.h"
#include "app/src/commands.h"
#include "app/src/undo.h"
#include "tests/support/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace drawlyne;
using Stopwatch = std::chrono::steady_clock;

namespace {

constexpr int64_t kLines = 1'000'000;
constexpr int kRounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Work>
double median_seconds(Work&& work) {
  work();
  std::vector<double> took;
  for (int i = 0; i < kRounds; ++i) {
    const auto t0 = Stopwatch::now();
    work();
    took.push_back(std::chrono::duration<double>(Stopwatch::now() - t0).count());
  }
  return median(took);
}

// Entries shaped like a long-used logbook: paths of ordinary length, a third
// with a PDF word, some undone.
void write_log(const fs::path& log, const Folders& folders) {
  constexpr int64_t kChunk = 100'000;
  for (int64_t at = 0; at < kLines; at += kChunk) {
    std::vector<UndoEntry> entries;
    for (int64_t i = at; i < at + kChunk; ++i) {
      UndoEntry e;
      e.id = "1700000000-" + std::to_string(i);
      e.ts = 1700000000 + i / 10;
      e.rule = i % 3 == 0 ? "Tidy Downloads" : "Sort Desktop screenshots";
      e.kind = i % 5 == 0 ? "staged" : "moved";
      e.from = (folders.downloads / ("Quarterly report " + std::to_string(i) + ".pdf")).string();
      e.to = (folders.documents / "Reports/2024" / ("Quarterly report " + std::to_string(i) + ".pdf")).string();
      e.undone = i % 7 == 0;
      e.run = "1700000000-" + std::to_string(i - i % 4);
      if (i % 3 == 0) e.why = "invoice";
      entries.push_back(std::move(e));
    }
    if (!undo::append(log, entries).ok()) std::abort();
  }
}

size_t raw_read(const fs::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  out.reserve(fs::file_size(p));
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out.size();
}

}  // namespace

int main() {
  testing::TempDir tmp;
  const Folders folders{tmp / "home", tmp / "home/Desktop", tmp / "home/Downloads", tmp / "home/Documents",
                        tmp / "home/Pictures"};
  auto shell = std::make_shared<testing::FakeShell>();
  std::shared_ptr<AppCore> core = AppCore::create(folders, tmp / "data");
  core->set_handle(shell);
  commands::Env env;
  env.shell = shell;
  env.core = [&] { return core; };
  write_log(core->log_path(), folders);

  size_t bytes = 0;
  const double raw = median_seconds([&] { bytes = raw_read(core->log_path()); });
  size_t answered = 0;
  const double command = median_seconds([&] {
    commands::dispatch_command("get_undo_log", "{}", env, [&](commands::Answer a) {
      if (!a.ok) std::abort();
      answered = a.text.size();
    });
  });
  std::printf("logbook: %lld lines, %.1f MB; answer %.1f MB\n", static_cast<long long>(kLines), bytes / 1e6,
              answered / 1e6);
  std::printf("raw read %.1f ms, get_undo_log %.1f ms: %.1f times the raw read (goal: at most 25)\n", raw * 1e3,
              command * 1e3, command / raw);
  core->stop_threads();
  return 0;
}
