// Lookups run for every text a pass, the tray or a command composes; after the
// one-time parse each should cost a few hash lookups and a copy.
#include <benchmark/benchmark.h>

#include "app/src/i18n.h"

namespace {

using namespace drawlyne;

void BM_BuildTables(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(i18n::tables::build(i18n::tables::embedded()));
}
BENCHMARK(BM_BuildTables);

void BM_LookupChosen(benchmark::State& state) {
  i18n::set_choice("fr");
  for (auto _ : state) benchmark::DoNotOptimize(i18n::t("tray.tooltip"));
}
BENCHMARK(BM_LookupChosen);

void BM_LookupSystem(benchmark::State& state) {
  i18n::set_choice("system");  // reads the locale variables at every call
  for (auto _ : state) benchmark::DoNotOptimize(i18n::t("tray.tooltip"));
}
BENCHMARK(BM_LookupSystem);

void BM_PluralFilled(benchmark::State& state) {
  i18n::set_choice("ar");
  for (auto _ : state) benchmark::DoNotOptimize(i18n::tp("pill.moved_many.title", 17));
}
BENCHMARK(BM_PluralFilled);

void BM_RecipeName(benchmark::State& state) {
  i18n::set_choice("es");
  for (auto _ : state) benchmark::DoNotOptimize(i18n::recipe_name("Create My Own 12"));
}
BENCHMARK(BM_RecipeName);

}  // namespace

BENCHMARK_MAIN();
