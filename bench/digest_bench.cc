// Throughput of the utilities library's MD5 and SHA-256 against OpenSSL's, on
// 1 MiB buffers, in one run. The SHA-256 compressions are also measured one
// by one: the one this processor gets, and the portable one.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "KQMD5.h"
#include "KQMD5_Impl.h"
#include "KQSHA256Blocks.h"
#include "KQSHA256_Impl.h"
#include "Rates.h"

namespace {

// 1 << 20 is 1,048,576 bytes, and every row here counts that many bytes for each iteration.
const size_t kBufferSize = 1 << 20;

// The buffer is a function-local static, so it is filled once, on the first call, and then shared
// by every row. That first call comes before each timed loop, so filling it is never timed.
const std::vector<unsigned char>& buffer() {
  static const std::vector<unsigned char> buf = [] {
    std::vector<unsigned char> b(kBufferSize);
    // Each byte comes from its index alone, so every run hashes the same contents.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    return b;
  }();
  return buf;
}

// Reports iterations × kBufferSize as a byte rate. For example, 500 iterations report 524,288,000
// bytes.
void countBytes(benchmark::State& state) {
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kBufferSize));
}

// One context is kept across all iterations, so each pass adds another 1 MiB to the same running
// digest. The digest is never completed, so only Update is timed.
void BM_MD5_KQMD5_Impl(benchmark::State& state) {
  const std::vector<unsigned char>& buf = buffer();
  KQMD5_CTX* ctx = KQMD5_Impl::KQMD5_CreateContext();
  for (auto _ : state) {
    KQMD5_Impl::KQMD5_Update(ctx, buf.data(), static_cast<unsigned int>(buf.size()));
    benchmark::ClobberMemory();
  }
  KQMD5_Impl::KQMD5_DeleteContext(ctx);
  countBytes(state);
}
BENCHMARK(BM_MD5_KQMD5_Impl);

// Same loop as above, but through the C entry points, which take the length as int rather than
// unsigned int.
void BM_MD5_KQMD5_C(benchmark::State& state) {
  const std::vector<unsigned char>& buf = buffer();
  KQMD5_CTX* ctx = KQMD5_CreateContext();
  for (auto _ : state) {
    KQMD5_Update(ctx, buf.data(), static_cast<int>(buf.size()));
    benchmark::ClobberMemory();
  }
  KQMD5_DeleteContext(ctx);
  countBytes(state);
}
BENCHMARK(BM_MD5_KQMD5_C);

// Shared by the OpenSSL MD5 and SHA-256 rows. Only EVP_DigestUpdate sits inside the timed loop.
void openSSL(benchmark::State& state, const EVP_MD* md) {
  const std::vector<unsigned char>& buf = buffer();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (auto _ : state) {
    EVP_DigestUpdate(ctx, buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalizing after the loop keeps it out of the timing. The digest is discarded.
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  countBytes(state);
}

void BM_MD5_OpenSSL(benchmark::State& state) { openSSL(state, EVP_md5()); }
BENCHMARK(BM_MD5_OpenSSL);

void BM_SHA256_KQSHA256_Impl(benchmark::State& state) {
  const std::vector<unsigned char>& buf = buffer();
  SHA256Context* ctx = KQSHA256_Impl::KQSHA256_CreateContext();
  // KQSHA256_Input takes a uint32_t pointer as its last argument. scratch supplies it and is never
  // read.
  uint32_t scratch = 0;
  for (auto _ : state) {
    KQSHA256_Impl::KQSHA256_Input(ctx, buf.data(), static_cast<unsigned int>(buf.size()), &scratch);
    benchmark::ClobberMemory();
  }
  KQSHA256_Impl::KQSHA256_DeleteContext(ctx);
  countBytes(state);
}
BENCHMARK(BM_SHA256_KQSHA256_Impl);

void BM_SHA256_OpenSSL(benchmark::State& state) { openSSL(state, EVP_sha256()); }
BENCHMARK(BM_SHA256_OpenSSL);

// Calls the block function directly on buf.size() / kBlockSize whole blocks per iteration, for
// example 16,384 if kBlockSize is 64. This skips any buffering in the context layer.
void compression(benchmark::State& state, kq_sha256_blocks::BlocksFunction blocks) {
  const std::vector<unsigned char>& buf = buffer();
  // h starts at all zeros and carries over from one iteration to the next. Its value is never
  // checked, only the time taken.
  uint32_t h[kq_sha256_blocks::kStateWords] = {0};
  for (auto _ : state) {
    blocks(h, buf.data(), buf.size() / kq_sha256_blocks::kBlockSize);
    benchmark::ClobberMemory();
  }
  countBytes(state);
}

// process is the compression chosen for this processor, and portable is the fallback, so these two
// rows isolate that choice.
void BM_SHA256_Compression_Chosen(benchmark::State& state) { compression(state, kq_sha256_blocks::process); }
BENCHMARK(BM_SHA256_Compression_Chosen);

void BM_SHA256_Compression_Portable(benchmark::State& state) { compression(state, kq_sha256_blocks::portable); }
BENCHMARK(BM_SHA256_Compression_Portable);

}  // namespace

BENCHMARK_MAIN();
