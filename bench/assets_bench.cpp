// Serving a page: every request decompresses its file from the table. Each
// file is measured beside a plain copy of its decompressed bytes; the goal is
// that the largest file (the shared module with the four string tables)
// costs at most 2 ms per request, well below a frame, so the pages load as
// fast as from disk. The counter "x_copy" gives the factor over the copy.

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "app/src/assets.h"

namespace {

using drawlyne::assets::find;
using drawlyne::assets::paths;

void BM_Find(benchmark::State& state) {
  std::string path(paths()[static_cast<size_t>(state.range(0))]);
  size_t bytes = find(path)->bytes.size();
  std::string plain = find(path)->bytes;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(std::string(plain));
  double copy_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 1000;
  auto t1 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(find(path));
  double find_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t1).count() /
                   static_cast<double>(state.iterations());
  state.SetLabel(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["copy_us"] = copy_ns / 1000;
  state.counters["x_copy"] = copy_ns > 0 ? find_ns / copy_ns : 0;
}
BENCHMARK(BM_Find)->DenseRange(0, static_cast<int>(paths().size()) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
