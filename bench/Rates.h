// How every row counts its rate, so that a row of several threads gives the
// operations of all of them over the wall time of the run.
//
// Google Benchmark sums each counter over a row's threads, and divides a
// counter flagged kIsRate by the row's time: with UseRealTime, the threads'
// real time averaged over them, and since the threads start and stop their
// loops together that is the wall time of the run. So each thread hands over
// its own count, never a count multiplied by the threads. Beside the rate,
// `operations` is the same count as a plain counter (summed likewise), so
// that rate = operations / (real_time * iterations) can be checked from the
// row: real_time is shown per iteration of all threads together. Rows of
// several threads also take the whole process's processor time
// (MeasureProcessCPUTime), so that cpu_time * iterations is what the run
// cost the process, the threads of the cluster in it included.
#ifndef RATES_H
#define RATES_H

#include <benchmark/benchmark.h>

#include <cstdint>

// A row run by one thread and by eight at once, as the rows of small
// operations on a directory store are: their rates over the wall time, their
// processor time the whole process's (a cluster's threads included).
inline void oneAndEightThreads(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Threads(1)
      ->Threads(8);
}

// The operations this thread did, and their rate under rateName.
inline void reportRate(benchmark::State& state, const char* rateName, double operations) {
  state.counters[rateName] = benchmark::Counter(operations, benchmark::Counter::kIsRate);
  state.counters["operations"] = operations;
}

// The operations this thread did, each of bytesPerOperation bytes, and the
// bytes' rate (the library's bytes_per_second).
inline void reportBytesRate(benchmark::State& state, double operations, double bytesPerOperation) {
  state.SetBytesProcessed(static_cast<int64_t>(operations * bytesPerOperation));
  state.counters["operations"] = operations;
}

#endif
