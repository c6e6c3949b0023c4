// A fake outside digest library for the router tests. Its "digest" is not a
// digest: the number of bytes hashed (a partial context counts the bytes
// processed before it) followed by kFakeFill bytes, so a test can tell from a
// text which implementation served a context. Built in variants: complete,
// without the optional partial-context entry points (KQ_FAKE_WITHOUT_PARTIAL)
// and without the required Final ones (KQ_FAKE_WITHOUT_FINAL).
#include <stdint.h>
#include <string.h>

#include <new>

#include "KQDigestLibInterface.h"

namespace {

struct FakeContext {
  uint64_t bytes;
};

void* newContext(uint64_t bytes) {
  FakeContext* ctx = new (std::nothrow) FakeContext;
  if (ctx != nullptr) ctx->bytes = bytes;
  return ctx;
}

int feed(void* ctx, size_t length) {
  static_cast<FakeContext*>(ctx)->bytes += length;
  return 0;
}

#ifndef KQ_FAKE_WITHOUT_FINAL
const unsigned char kFakeFill = 0xA5;
const int kMD5DigestSize = 16;
const int kSHA256DigestSize = 32;
const int kCountBytes = 8;

int finish(unsigned char* digest, int size, void* ctx) {
  memset(digest, kFakeFill, static_cast<size_t>(size));
  uint64_t count = static_cast<FakeContext*>(ctx)->bytes;
  for (int i = 0; i < kCountBytes; ++i, count >>= 8) digest[i] = static_cast<unsigned char>(count);
  return 0;
}
#endif

int destroy(void* ctx) {
  delete static_cast<FakeContext*>(ctx);
  return 0;
}

}  // namespace

extern "C" {

void* MD5Lib_CreateContext(void) { return newContext(0); }
int MD5Lib_Update(void* ctx, const void*, size_t length) { return feed(ctx, length); }
int MD5Lib_DeleteContext(void* ctx) { return destroy(ctx); }

void* SHA256Lib_CreateContext(void) { return newContext(0); }
int SHA256Lib_Update(void* ctx, const void*, size_t length) { return feed(ctx, length); }
int SHA256Lib_DeleteContext(void* ctx) { return destroy(ctx); }

#ifndef KQ_FAKE_WITHOUT_PARTIAL
void* MD5Lib_CreatePartialContext(const char*, long long processed) {
  return newContext(static_cast<uint64_t>(processed));
}
void* SHA256Lib_CreatePartialContext(const unsigned char*, long long processed) {
  return newContext(static_cast<uint64_t>(processed));
}
#endif

#ifndef KQ_FAKE_WITHOUT_FINAL
int MD5Lib_Final(unsigned char* digest, void* ctx) { return finish(digest, kMD5DigestSize, ctx); }
int SHA256Lib_Final(unsigned char* digest, void* ctx) { return finish(digest, kSHA256DigestSize, ctx); }
#endif

}  // extern "C"
