// The rates' own check (Rates.h): each thread sleeps kNap per operation, so
// a row of n threads must report n / kNap operations per second (about 100
// for one thread, 800 for eight), whatever the thread count; a rate counted
// once per thread and again for all would show 6,400 for eight.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "Rates.h"

namespace {

const auto kNap = std::chrono::milliseconds(10);
const int kNapsPerIteration = 10;

void BM_SleepingThreads(benchmark::State& state) {
  for (auto _ : state) {
    for (int n = 0; n < kNapsPerIteration; ++n) std::this_thread::sleep_for(kNap);
  }
  reportRate(state, "ops_per_second", static_cast<double>(state.iterations()) * kNapsPerIteration);
}
// Run as the rows it checks are.
BENCHMARK(BM_SleepingThreads)->Apply(oneAndEightThreads);

}  // namespace

BENCHMARK_MAIN();
