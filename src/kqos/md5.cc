// Plain MD5 (RFC 1321) rendered as the system's base-32 digest text.
#include "kq_md5.h"
#include "kq_md5_core.h"

#include <cstdlib>
#include <cstring>

namespace {

const int kSeparatorPosition = 13;

// One update call counts its length in 32 bits; larger inputs are fed in
// pieces of this size so that every length gives the right digest.
const size_t kMaxUpdatePiece = size_t(1) << 30;

}  // namespace

extern "C" {

KQMD5_CTX* KQMD5CreateContext(void) {
  KQMD5_CTX* ctx = static_cast<KQMD5_CTX*>(malloc(sizeof(KQMD5_CTX)));
  if (ctx == nullptr) return nullptr;
  kq_md5_core::init(ctx);
  return ctx;
}

int KQMD5Update(KQMD5_CTX* ctx, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const size_t piece = length < kMaxUpdatePiece ? length : kMaxUpdatePiece;
    kq_md5_core::update(ctx, p, static_cast<uint32_t>(piece));
    p += piece;
    length -= piece;
  }
  return 0;
}

int KQMD5Complete(KQMD5_CTX* ctx, char separator, char* out, size_t /*outSize*/) {
  memset(out, 0, KQMD5_TEXT_SIZE);
  unsigned char digest[kq_md5_core::kDigestSize];
  kq_md5_core::finish(ctx, digest);
  memset(ctx, 0, sizeof *ctx);

  kq_md5_core::writeTextGroup(digest, out);
  out[kSeparatorPosition] = separator;
  kq_md5_core::writeTextGroup(digest + kq_md5_core::kGroupBytes, out + kSeparatorPosition + 1);
  return 0;
}

void KQMD5DeleteContext(KQMD5_CTX* ctx) { free(ctx); }

}  // extern "C"
