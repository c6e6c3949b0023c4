// Stand-in for the outside SHA-256 library: the routers' interface over
// libcrypto.
#include <openssl/sha.h>

#include <new>

#include "KQDigestLibInterface.h"

namespace {

// A resumed context holds no buffered bytes, so the count of bytes already processed must be a
// whole number of 64-byte blocks.
const long long kBlockSize = 64;
const int kStateWords = 8;
const int kBitsPerByte = 8;

SHA256_CTX* contextOf(void* ctx) { return static_cast<SHA256_CTX*>(ctx); }

}  // namespace

extern "C" {

void* SHA256Lib_CreateContext(void) {
  SHA256_CTX* ctx = new (std::nothrow) SHA256_CTX;
  if (ctx != nullptr && SHA256_Init(ctx) != 1) {
    delete ctx;
    ctx = nullptr;
  }
  return ctx;
}

void* SHA256Lib_CreatePartialContext(const unsigned char* state, long long processed) {
  if (state == nullptr || processed < 0 || processed % kBlockSize != 0) return nullptr;
  SHA256_CTX* ctx = contextOf(SHA256Lib_CreateContext());
  if (ctx == nullptr) return nullptr;
  // The state is read as eight words of 32 bytes in all, each big-endian; the bytes 00 00 01 02
  // give the word 0x102.
  for (int i = 0; i < kStateWords; ++i) {
    SHA_LONG word = 0;
    for (int k = 0; k < 4; ++k) word = (word << 8) | state[4 * i + k];
    ctx->h[i] = word;
  }
  // The bit count is split across two words, Nl low and Nh high; 128 bytes gives 1024 in Nl.
  const uint64_t bits = static_cast<uint64_t>(processed) * kBitsPerByte;
  ctx->Nl = static_cast<SHA_LONG>(bits);
  ctx->Nh = static_cast<SHA_LONG>(bits >> 32);
  return ctx;
}

// Returns 0 when libcrypto reports 1, else 1.
int SHA256Lib_Update(void* ctx, const void* data, size_t length) {
  return SHA256_Update(contextOf(ctx), data, length) == 1 ? 0 : 1;
}

// The context is not freed here; SHA256Lib_DeleteContext must still be called.
int SHA256Lib_Final(unsigned char* digest, void* ctx) { return SHA256_Final(digest, contextOf(ctx)) == 1 ? 0 : 1; }

// Always reports 0, even for a null ctx.
int SHA256Lib_DeleteContext(void* ctx) {
  delete contextOf(ctx);
  return 0;
}

}  // extern "C"
