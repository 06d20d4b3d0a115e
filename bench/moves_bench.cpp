// A move between two file systems (the temporary folder and /dev/shm), there
// and back, of a small file and of a larger one: with the record that a move
// keeps of itself in the data folder while under way (record:1), beside the
// same moves without it (record:0), the baseline. The record is one small
// file written, flushed and removed per move; its flush, one more wait for
// the data folder's disk, should be the whole of the difference.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "app/src/moves.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using drawlyne::testing::ShmDir;
using drawlyne::testing::TempDir;

void BM_MoveAcross(benchmark::State& state) {
  TempDir near;
  ShmDir far;
  if (!far.apart_from(near.path())) {
    state.SkipWithError("no second file system beside the temporary folder");
    return;
  }
  const fs::path records = state.range(1) ? near / "data" / drawlyne::moves::kInFlightDirName : fs::path();
  const fs::path here = near / "file.bin", there = far.path() / "file.bin";
  drawlyne::testing::write_file(here, std::string(static_cast<size_t>(state.range(0)), 'b'));
  for (auto _ : state) {
    // There and back: two moves.
    if (!drawlyne::moves::move_file(here, there, drawlyne::moves::real_disk(), records).ok() ||
        !drawlyne::moves::move_file(there, here, drawlyne::moves::real_disk(), records).ok()) {
      state.SkipWithError("a move failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MoveAcross)
    ->ArgNames({"bytes", "record"})
    ->ArgsProduct({{4 << 10, 4 << 20}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
