// The text of the first two pages, through the isolated helper, beside
// `pdftotext -f 1 -l 2` on the same files. Goal: at most 1.2 times pdftotext.
//
// Then a pass through the application object over a folder of 200 small PDFs
// whose words decide (half of them hold the rule's word and move), beside
// running `pdftotext -f 1 -l 2` once per file. Goal: at most half its time.
// Five rounds of each, alternating; the medians' ratio is printed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/src/appcore.h"
#include "app/src/pdftext.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace drawlyne;

struct Files {
  fs::path dir;
  std::string long_doc;   // 200 pages of text
  std::string large_doc;  // about 20 MB: text and a large scan on every page
};

testpdf::Page text_page(int number) {
  testpdf::Page p;
  p.lines.push_back("Statement of account, page " + std::to_string(number));
  for (int i = 0; i < 45; ++i) {
    p.lines.push_back("Item " + std::to_string(i) + "  Consulting services rendered in March   EUR " +
                      std::to_string(100 + i) + ".50");
  }
  p.lines.push_back("Total 1234.50");
  return p;
}

const Files& files() {
  static const Files f = [] {
    Files out;
    std::string tmpl = "/tmp/drawlyne-pdftext-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    out.dir = tmpl;
    std::vector<testpdf::Page> pages;
    for (int i = 1; i <= 200; ++i) pages.push_back(text_page(i));
    out.long_doc = (out.dir / "long.pdf").string();
    testpdf::write_file(out.long_doc, testpdf::make_pdf(pages));
    pages.resize(100);
    for (auto& p : pages) p.image_bytes = 200'000;
    out.large_doc = (out.dir / "large.pdf").string();
    testpdf::write_file(out.large_doc, testpdf::make_pdf(pages));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(files().dir, ec);
    });
    return out;
  }();
  return f;
}

const std::string& path_of(int which) { return which == 0 ? files().long_doc : files().large_doc; }

void label(benchmark::State& state, const std::string& path) {
  state.SetLabel(fs::path(path).filename().string() + ", " + std::to_string(fs::file_size(path) / 1000) + " kB");
}

void BM_ReadFirstPages(benchmark::State& state) {
  const std::string& path = path_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pdftext::Read r = pdftext::read_first_pages(path);
    if (r.kind != pdftext::ReadKind::Text) {
      state.SkipWithError(("read gave " + std::string(pdftext::kind_name(r.kind))).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.text.data());
  }
  label(state, path);
}
BENCHMARK(BM_ReadFirstPages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `pdftotext -f 1 -l 2` on the file, its text thrown away; false when it failed.
bool pdftotext(const std::string& path) {
  const char* argv[] = {"pdftotext", "-q", "-f", "1", "-l", "2", path.c_str(), "-", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int err = posix_spawnp(&pid, "pdftotext", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return err == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Pdftotext(benchmark::State& state) {
  const std::string& path = path_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!pdftotext(path)) {
      state.SkipWithError("pdftotext failed (is poppler-utils installed?)");
      break;
    }
  }
  label(state, path);
}
BENCHMARK(BM_Pdftotext)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The search itself, once the text is there: the fourteen invoice words over two full pages.
void BM_SearchDefaultWords(benchmark::State& state) {
  pdftext::Read r = pdftext::read_first_pages(files().long_doc);
  const auto words = pdftext::default_words();
  for (auto _ : state) {
    auto lines = pdftext::search_lines(r.text);
    bool found = false;
    for (const auto& w : words) {
      auto fw = pdftext::fold(w);
      for (const auto& l : lines) found = found || pdftext::word_in_line(fw, l);
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SearchDefaultWords)->Unit(benchmark::kMicrosecond);

// ---- a pass over a folder of PDFs ---------------------------------------------------

constexpr size_t kPdfs = 200;
constexpr int kRounds = 5;
constexpr double kPdfGoal = 0.5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Three pages of an ordinary statement; every other one is an invoice.
std::string small_pdf(size_t i) {
  std::vector<testpdf::Page> pages;
  for (int p = 1; p <= 3; ++p) {
    testpdf::Page page = text_page(p);
    page.lines.resize(12);
    if (p == 1 && i % 2 == 0) page.lines.front() = "INVOICE No. " + std::to_string(i);
    pages.push_back(std::move(page));
  }
  return testpdf::make_pdf(pages);
}

int pass_over_pdfs() {
  using Stopwatch = std::chrono::steady_clock;
  drawlyne::testing::TempDir scratch;
  const fs::path watch = scratch / "watch", home = scratch / "home";
  fs::create_directories(watch);
  std::vector<std::string> names;
  for (size_t i = 0; i < kPdfs; ++i) {
    names.push_back("scan-" + std::to_string(i) + ".pdf");
    testpdf::write_file((watch / names.back()).string(), small_pdf(i));
  }
  auto core = AppCore::create(Folders{home, home / "Desktop", home / "Downloads", home / "Documents", home / "Pictures"},
                              scratch / "data");
  core->with_config([&](Config& c) {
    c.settings.settle_seconds = 0;
    Rule r;
    r.id = "invoices";
    r.name = "Invoices";
    r.enabled = true;
    r.watches = {watch.string()};
    r.conditions.extensions = {"pdf"};
    r.conditions.pdf_text = true;
    r.conditions.pdf_words = {"invoice"};
    r.action = RuleAction::MoveTo{"{watch}/Invoices"};
    c.rules = {r};
  });

  std::vector<double> tool_s, pass_s;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Stopwatch::now();
    for (const std::string& n : names) {
      if (!pdftotext((watch / n).string())) {
        std::fprintf(stderr, "pdftotext failed (is poppler-utils installed?)\n");
        return 1;
      }
    }
    tool_s.push_back(std::chrono::duration<double>(Stopwatch::now() - t0).count());

    t0 = Stopwatch::now();
    PassResult r = core->run_enabled();
    pass_s.push_back(std::chrono::duration<double>(Stopwatch::now() - t0).count());
    if (r.moves.size() != kPdfs / 2) {
      std::fprintf(stderr, "%zu of %zu invoices moved\n", r.moves.size(), kPdfs / 2);
      return 1;
    }
    for (const UndoEntry& e : r.moves) fs::rename(e.to, e.from);
    fs::remove(core->log_path());
  }
  const double t = median(tool_s), p = median(pass_s);
  std::printf("%zu PDFs: pdftotext once per file %.1f ms, pass whose words decide %.1f ms\n", kPdfs, t * 1e3, p * 1e3);
  std::printf("%zu PDFs: pass whose words decide = %.2f x pdftotext per file (goal <= %.1f)\n", kPdfs, p / t, kPdfGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return pass_over_pdfs();
}
