// Content address of a 256 MiB memory stream (KQBasicGenericStream::calcID)
// against a plain MD5 of the same buffer with the same text rendering: the
// difference is what the stream machinery costs.
#include <benchmark/benchmark.h>

#include <vector>

#include "KQBlobGuid.h"
#include "KQMD5_Impl.h"
#include "KQStreams.h"
#include "Rates.h"

namespace {

// size_t(256) << 20 is 268,435,456 bytes per iteration.
const size_t kBufferSize = size_t(256) << 20;

// Returned as non-const because createMemStream is given buf.data() as a mutable char pointer.
std::vector<char>& buffer() {
  static std::vector<char> buf = [] {
    std::vector<char> b(kBufferSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 2654435761u >> 13);
    return b;
  }();
  return buf;
}

void countBytes(benchmark::State& state) {
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kBufferSize));
}

// Each iteration runs the whole digest: create, one Update over 256 MiB, Complete into text,
// delete. This makes it comparable to calcID, which yields a finished id on each call.
void BM_PlainMD5(benchmark::State& state) {
  const std::vector<char>& buf = buffer();
  char text[KQMD5_Impl::kTextSizeWithSeparator];
  for (auto _ : state) {
    KQMD5_CTX* ctx = KQMD5_Impl::KQMD5_CreateContext();
    KQMD5_Impl::KQMD5_Update(ctx, buf.data(), static_cast<unsigned int>(buf.size()));
    KQMD5_Impl::KQMD5_Complete(ctx, 'x', text, sizeof text);
    KQMD5_Impl::KQMD5_DeleteContext(ctx);
    benchmark::DoNotOptimize(text);
  }
  countBytes(state);
}
// Milliseconds are used because a single iteration hashes 256 MiB.
BENCHMARK(BM_PlainMD5)->Unit(benchmark::kMillisecond);

// The stream is created and initialized once, outside the timed loop, and closed after it. Only
// calcID is timed.
void BM_CalcIDMemStream(benchmark::State& state) {
  std::vector<char>& buf = buffer();
  KQBasicGenericStream* stream =
      KQStreams::createMemStream(buf.data(), static_cast<KQLong>(buf.size()), KQMemStream::eInput, 0);
  stream->init();
  KQBlobGuid id;
  for (auto _ : state) {
    stream->calcID(id, -1);
    benchmark::DoNotOptimize(id);
  }
  stream->close();
  countBytes(state);
}
BENCHMARK(BM_CalcIDMemStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
