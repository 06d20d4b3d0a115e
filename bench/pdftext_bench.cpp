// The text of the first two pages, through the isolated helper, beside
// `pdftotext -f 1 -l 2` on the same files. Goal: at most 1.2 times pdftotext.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/src/pdftext.h"
#include "tests/support/pdf_writer.h"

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

void BM_Pdftotext(benchmark::State& state) {
  const std::string& path = path_of(static_cast<int>(state.range(0)));
  const char* argv[] = {"pdftotext", "-q", "-f", "1", "-l", "2", path.c_str(), "-", nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int err = posix_spawnp(&pid, "pdftotext", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (err != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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

}  // namespace

BENCHMARK_MAIN();
