// The C-linkage MD5 of the utilities library and the twins that the UUID code
// of every library's OS layer copy binds.
#include "KQMD5.h"

#include <limits.h>

#include <memory>

#include "KQDigestText.h"
#include "KQDummySeed.h"
#include "KQException.h"
#include "KQMD5_Impl.h"
#include "kqos.h"

namespace {

// The digest text has two groups, one for each 8 digest bytes. neededSize and write both take this
// count.
const int kDigestTextGroups = 2;

// The twins take a size_t length; the underscore API takes an int.
const size_t kMaxUpdatePiece = INT_MAX;

}  // namespace

extern "C" {

KQMD5_CTX* KQMD5_CreateContext(void) { return KQMD5_Impl::KQMD5_CreateContext(); }

int KQMD5_Update(KQMD5_CTX* ctx, const void* data, int length) {
  // A zero or negative length adds nothing and returns 0, so a negative int never reaches the
  // unsigned cast below.
  if (length <= 0) return 0;
  return KQMD5_Impl::KQMD5_Update(ctx, data, static_cast<unsigned int>(length));
}

int KQMD5_Complete(KQMD5_CTX* ctx, char separator, char* out, int outLength) {
  unsigned char digest[KQMD5_Impl::kDigestSize];
  // The context is finished before the buffer checks, so it is finalised even when a check throws.
  // It must not be updated after this call.
  KQMD5_Impl::KQMD5_Final(digest, ctx);
  if (out == nullptr) KQSDKInternalException::Throw(__FILE__, __LINE__, "pBuf != NULL");
  // The size needed depends on the separator: 28 bytes with one and 27 without, the NUL included.
  if (outLength < kq_digest_text::neededSize(kDigestTextGroups, separator)) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "pBufLen >= vMD5Len");
  }
  kq_digest_text::write(digest, kDigestTextGroups, separator, out);
  return 0;
}

void KQMD5_DeleteContext(KQMD5_CTX* ctx) { KQMD5_Impl::KQMD5_DeleteContext(ctx); }

int KQMD5_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength, unsigned char* out) {
  return KQMD5_Impl::KQMD5_HMAC(data, dataLength, key, keyLength, out);
}

char* KQMD5_MakeDummy(char* out, int outLength, char separator, const char* additional) {
  char seed[kq_dummy_seed::kSeedSize];
  kq_dummy_seed::prepare(out, additional, kq_dummy_seed::kAsAssertion, seed);
  // ctx frees the context when it goes out of scope, including when KQMD5_Complete throws for a
  // short buffer.
  std::unique_ptr<KQMD5_CTX, void (*)(KQMD5_CTX*)> ctx(KQMD5_CreateContext(), KQMD5_DeleteContext);
  if (!ctx) return nullptr;
  // The seed is hashed up to its NUL, and its bytes are the only input to the digest written into
  // out.
  KQMD5_Update(ctx.get(), seed, static_cast<int>(kq_strlen(seed)));
  KQMD5_Complete(ctx.get(), separator, out, outLength);
  return nullptr;
}

// The twins, with the OS layer's signatures.

KQMD5_CTX* KQMD5CreateContext(void) { return KQMD5_CreateContext(); }

// A size_t length is fed in pieces of at most INT_MAX bytes, because KQMD5_Update takes an int.
// For example, 3,000,000,000 bytes go in as 2,147,483,647 bytes and then 852,516,353.
int KQMD5Update(KQMD5_CTX* ctx, const void* data, size_t length) {
  const unsigned char* next = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const size_t piece = length < kMaxUpdatePiece ? length : kMaxUpdatePiece;
    KQMD5_Update(ctx, next, static_cast<int>(piece));
    next += piece;
    length -= piece;
  }
  return 0;
}

int KQMD5Complete(KQMD5_CTX* ctx, char separator, char* out, size_t outSize) {
  // A size above INT_MAX is clamped to INT_MAX before the int API sees it, so such a buffer still
  // passes the size check.
  return KQMD5_Complete(ctx, separator, out, outSize > INT_MAX ? INT_MAX : static_cast<int>(outSize));
}

void KQMD5DeleteContext(KQMD5_CTX* ctx) { KQMD5_DeleteContext(ctx); }

}  // extern "C"
