// Timing of transfers against a plain digest of the same bytes: the machine
// is shared and its speed drifts, so each timed transfer is followed,
// untimed, by one run of the digest, and the two are compared under the
// same load (the benchmarks' vs_plain_md5 counters).
#ifndef PAIREDSECONDS_H
#define PAIREDSECONDS_H

#include <benchmark/benchmark.h>

#include <chrono>

// Seconds since start.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Digest: the plain run a transfer is compared with.
template <void (*Digest)()>
struct PairedSeconds {
  // The transfer that began at start has just ended.
  void add(benchmark::State& state, std::chrono::steady_clock::time_point start) {
    transfers += secondsSince(start);
    state.PauseTiming();
    const auto digestStart = std::chrono::steady_clock::now();
    Digest();
    digests += secondsSince(digestStart);
    state.ResumeTiming();
  }

  double transfers = 0;
  double digests = 0;
};

#endif
