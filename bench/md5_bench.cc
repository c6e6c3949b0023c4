// Throughput of the OS layer's MD5 against OpenSSL's on 1 MiB buffers.
#include "kq_md5.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "Rates.h"

namespace {

// 1 << 20 is 1,048,576 bytes per iteration.
const size_t kBufferSize = 1 << 20;

// Returns a new filled buffer on each call, so each row builds its own copy before its timed loop.
std::vector<unsigned char> makeBuffer() {
  std::vector<unsigned char> buf(kBufferSize);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  return buf;
}

// One context takes 1 MiB per iteration. KQMD5Update takes the size_t length without a cast.
void BM_KQMD5Update(benchmark::State& state) {
  const std::vector<unsigned char> buf = makeBuffer();
  KQMD5_CTX* ctx = KQMD5CreateContext();
  for (auto _ : state) {
    KQMD5Update(ctx, buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  // Completing into a KQMD5_TEXT_SIZE buffer with 'x' as the separator happens after the loop, so
  // the text rendering is untimed.
  char out[KQMD5_TEXT_SIZE];
  KQMD5Complete(ctx, 'x', out, sizeof out);
  KQMD5DeleteContext(ctx);
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kBufferSize));
}
BENCHMARK(BM_KQMD5Update);

// Same shape as the row above, so only the MD5 engine differs.
void BM_OpenSSLMD5Update(benchmark::State& state) {
  const std::vector<unsigned char> buf = makeBuffer();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  for (auto _ : state) {
    EVP_DigestUpdate(ctx, buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  reportBytesRate(state, static_cast<double>(state.iterations()), static_cast<double>(kBufferSize));
}
BENCHMARK(BM_OpenSSLMD5Update);

}  // namespace

BENCHMARK_MAIN();
