// A full pass through the application object, logbook append included, with
// the ten shipped recipes switched on over one folder of 10^4 old files that
// all move, beside what the system itself needs for the same work: a listing
// (readdir and lstat of every entry) and one rename(2) per file. Both are
// timed in the same run, five rounds each; the medians' ratio is printed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/src/appcore.h"
#include "app/src/presets.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace drawlyne;
using Stopwatch = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void make_files(const fs::path& watch, const std::vector<std::string>& names) {
  const time_t old = ::time(nullptr) - 10 * 86400;
  const struct timespec when[2] = {{old, 0}, {old, 0}};
  for (const std::string& n : names) {
    const fs::path p = watch / n;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p.string());
    ::futimens(fd, when);
    ::close(fd);
  }
}

// Puts the files back where they were, outside the timing.
void restore(const fs::path& from, const fs::path& watch, const std::vector<std::string>& names) {
  for (const std::string& n : names) ::rename((from / n).c_str(), (watch / n).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const int rounds = 5;
  testing::TempDir scratch;
  const fs::path home = scratch / "home";
  const fs::path watch = scratch / "watch";
  const fs::path bare = scratch / "bare";
  const fs::path data = scratch / "data";
  fs::create_directories(watch);
  fs::create_directories(bare);
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back("file-" + std::to_string(i) + ".dat");
  make_files(watch, names);

  auto core = AppCore::create(Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"},
                              data);
  core->with_config([&](Config& c) {
    c.settings.settle_seconds = 0;
    c.rules.clear();
    for (Rule r : presets::default_rules()) {
      r.enabled = true;
      r.watches = {watch.string()};
      c.rules.push_back(std::move(r));
    }
  });

  std::vector<double> bare_s, pass_s;
  fs::path sorted;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Stopwatch::now();
    DIR* d = ::opendir(watch.c_str());
    while (const dirent* e = ::readdir(d)) {
      struct stat st;
      if (e->d_name[0] == '.' || ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      ::rename((watch / e->d_name).c_str(), (bare / e->d_name).c_str());
    }
    ::closedir(d);
    bare_s.push_back(std::chrono::duration<double>(Stopwatch::now() - t0).count());
    restore(bare, watch, names);

    t0 = Stopwatch::now();
    PassResult r = core->run_enabled();
    pass_s.push_back(std::chrono::duration<double>(Stopwatch::now() - t0).count());
    if (r.moves.size() != n || !r.skips.empty()) {
      std::fprintf(stderr, "not every file moved: %zu of %zu, %zu skips\n", r.moves.size(), n, r.skips.size());
      return 1;
    }
    sorted = fs::path(r.moves.front().to).parent_path();
    restore(sorted, watch, names);
    fs::remove(core->log_path());
  }
  const double b = median(bare_s), p = median(pass_s);
  std::printf("%zu files: bare readdir+lstat+rename %.1f ms, full pass with logbook %.1f ms\n", n, b * 1e3, p * 1e3);
  std::printf("%zu files: full pass through the application object = %.2f x bare renames (goal <= 2.5)\n", n, p / b);
  return 0;
}
