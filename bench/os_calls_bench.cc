// The OS layer's hooked services (kq_test_hooks.h) against the C library
// calls they wrap, with no hooks installed: what the fault-injection seam
// costs production on the cheapest calls it covers.
#include "kq_os.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

const size_t kSmallBlock = 64;

void BM_KqMallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = kq_malloc(kSmallBlock);
    benchmark::DoNotOptimize(block);
    kq_free(block);
  }
}
BENCHMARK(BM_KqMallocFree);

void BM_LibcMallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = malloc(kSmallBlock);
    benchmark::DoNotOptimize(block);
    free(block);
  }
}
BENCHMARK(BM_LibcMallocFree);

void BM_KqWriteDevNull(benchmark::State& state) {
  const int fd = open("/dev/null", O_WRONLY);
  const char byte = 'x';
  for (auto _ : state) benchmark::DoNotOptimize(kq_write(fd, &byte, 1));
  close(fd);
}
BENCHMARK(BM_KqWriteDevNull);

void BM_LibcWriteDevNull(benchmark::State& state) {
  const int fd = open("/dev/null", O_WRONLY);
  const char byte = 'x';
  for (auto _ : state) benchmark::DoNotOptimize(write(fd, &byte, 1));
  close(fd);
}
BENCHMARK(BM_LibcWriteDevNull);

}  // namespace

BENCHMARK_MAIN();
