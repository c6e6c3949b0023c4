// Plain MD5 (RFC 1321) rendered as the system's base-32 digest text.
#include "kq_md5.h"

#include <cstdlib>
#include <cstring>

namespace {

const unsigned char PADDING[64] = {0x80};
const char map[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

const size_t kBlockSize = 64;
const size_t kLengthOffset = 56;
const int kHalfTextLength = 13;
const int kSeparatorPosition = 13;

// One update call counts its length in 32 bits; larger inputs are fed in
// pieces of this size so that every length gives the right digest.
const size_t kMaxUpdatePiece = size_t(1) << 30;

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t load32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

#define MD5_STEP_F(a, b, c, d, x, s, t) \
  a += ((d ^ (b & (c ^ d))) + (x) + (t)); \
  a = rotl(a, s) + b;
// (b & d) | (c & ~d), with the two halves added separately: they never share a
// set bit, and the sum schedules better than the OR.
#define MD5_STEP_G(a, b, c, d, x, s, t) \
  a += ((c & ~d) + (x) + (t));        \
  a += (b & d);                       \
  a = rotl(a, s) + b;
#define MD5_STEP_H(a, b, c, d, x, s, t) \
  a += ((b ^ c ^ d) + (x) + (t));     \
  a = rotl(a, s) + b;
#define MD5_STEP_I(a, b, c, d, x, s, t) \
  a += ((c ^ (b | ~d)) + (x) + (t));  \
  a = rotl(a, s) + b;

// Transforms nblocks consecutive 64-byte blocks.
void KQMD5Transform(uint32_t state[4], const unsigned char* block, size_t nblocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; nblocks > 0; --nblocks, block += kBlockSize) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32(block + 4 * i);
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    MD5_STEP_F(a, b, c, d, x[0], 7, 0xd76aa478u)
    MD5_STEP_F(d, a, b, c, x[1], 12, 0xe8c7b756u)
    MD5_STEP_F(c, d, a, b, x[2], 17, 0x242070dbu)
    MD5_STEP_F(b, c, d, a, x[3], 22, 0xc1bdceeeu)
    MD5_STEP_F(a, b, c, d, x[4], 7, 0xf57c0fafu)
    MD5_STEP_F(d, a, b, c, x[5], 12, 0x4787c62au)
    MD5_STEP_F(c, d, a, b, x[6], 17, 0xa8304613u)
    MD5_STEP_F(b, c, d, a, x[7], 22, 0xfd469501u)
    MD5_STEP_F(a, b, c, d, x[8], 7, 0x698098d8u)
    MD5_STEP_F(d, a, b, c, x[9], 12, 0x8b44f7afu)
    MD5_STEP_F(c, d, a, b, x[10], 17, 0xffff5bb1u)
    MD5_STEP_F(b, c, d, a, x[11], 22, 0x895cd7beu)
    MD5_STEP_F(a, b, c, d, x[12], 7, 0x6b901122u)
    MD5_STEP_F(d, a, b, c, x[13], 12, 0xfd987193u)
    MD5_STEP_F(c, d, a, b, x[14], 17, 0xa679438eu)
    MD5_STEP_F(b, c, d, a, x[15], 22, 0x49b40821u)

    MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562u)
    MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340u)
    MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51u)
    MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aau)
    MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105du)
    MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453u)
    MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681u)
    MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8u)
    MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6u)
    MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6u)
    MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87u)
    MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14edu)
    MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905u)
    MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8u)
    MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9u)
    MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8au)

    MD5_STEP_H(a, b, c, d, x[5], 4, 0xfffa3942u)
    MD5_STEP_H(d, a, b, c, x[8], 11, 0x8771f681u)
    MD5_STEP_H(c, d, a, b, x[11], 16, 0x6d9d6122u)
    MD5_STEP_H(b, c, d, a, x[14], 23, 0xfde5380cu)
    MD5_STEP_H(a, b, c, d, x[1], 4, 0xa4beea44u)
    MD5_STEP_H(d, a, b, c, x[4], 11, 0x4bdecfa9u)
    MD5_STEP_H(c, d, a, b, x[7], 16, 0xf6bb4b60u)
    MD5_STEP_H(b, c, d, a, x[10], 23, 0xbebfbc70u)
    MD5_STEP_H(a, b, c, d, x[13], 4, 0x289b7ec6u)
    MD5_STEP_H(d, a, b, c, x[0], 11, 0xeaa127fau)
    MD5_STEP_H(c, d, a, b, x[3], 16, 0xd4ef3085u)
    MD5_STEP_H(b, c, d, a, x[6], 23, 0x04881d05u)
    MD5_STEP_H(a, b, c, d, x[9], 4, 0xd9d4d039u)
    MD5_STEP_H(d, a, b, c, x[12], 11, 0xe6db99e5u)
    MD5_STEP_H(c, d, a, b, x[15], 16, 0x1fa27cf8u)
    MD5_STEP_H(b, c, d, a, x[2], 23, 0xc4ac5665u)

    MD5_STEP_I(a, b, c, d, x[0], 6, 0xf4292244u)
    MD5_STEP_I(d, a, b, c, x[7], 10, 0x432aff97u)
    MD5_STEP_I(c, d, a, b, x[14], 15, 0xab9423a7u)
    MD5_STEP_I(b, c, d, a, x[5], 21, 0xfc93a039u)
    MD5_STEP_I(a, b, c, d, x[12], 6, 0x655b59c3u)
    MD5_STEP_I(d, a, b, c, x[3], 10, 0x8f0ccc92u)
    MD5_STEP_I(c, d, a, b, x[10], 15, 0xffeff47du)
    MD5_STEP_I(b, c, d, a, x[1], 21, 0x85845dd1u)
    MD5_STEP_I(a, b, c, d, x[8], 6, 0x6fa87e4fu)
    MD5_STEP_I(d, a, b, c, x[15], 10, 0xfe2ce6e0u)
    MD5_STEP_I(c, d, a, b, x[6], 15, 0xa3014314u)
    MD5_STEP_I(b, c, d, a, x[13], 21, 0x4e0811a1u)
    MD5_STEP_I(a, b, c, d, x[4], 6, 0xf7537e82u)
    MD5_STEP_I(d, a, b, c, x[11], 10, 0xbd3af235u)
    MD5_STEP_I(c, d, a, b, x[2], 15, 0x2ad7d2bbu)
    MD5_STEP_I(b, c, d, a, x[9], 21, 0xeb86d391u)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// The RFC 1321 update for one piece below 4 GiB.
void KQMD5Update0(KQMD5_CTX* ctx, const unsigned char* data, uint32_t length) {
  size_t index = (ctx->count[0] >> 3) & 0x3F;
  uint32_t bits = length << 3;
  ctx->count[0] += bits;
  if (ctx->count[0] < bits) ctx->count[1]++;
  ctx->count[1] += length >> 29;

  size_t i = 0;
  const size_t partLen = kBlockSize - index;
  if (length >= partLen) {
    if (index != 0) {
      memcpy(ctx->buffer + index, data, partLen);
      KQMD5Transform(ctx->state, ctx->buffer, 1);
      i = partLen;
    }
    const size_t whole = (length - i) / kBlockSize;
    KQMD5Transform(ctx->state, data + i, whole);
    i += whole * kBlockSize;
    index = 0;
  }
  memcpy(ctx->buffer + index, data + i, length - i);
}

void writeHalf(const unsigned char* bytes, char* out) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  for (int k = 0; k < kHalfTextLength; ++k) out[k] = map[(v >> (5 * (kHalfTextLength - 1 - k))) & 31];
}

}  // namespace

extern "C" {

KQMD5_CTX* KQMD5CreateContext(void) {
  KQMD5_CTX* ctx = static_cast<KQMD5_CTX*>(malloc(sizeof(KQMD5_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  return ctx;
}

int KQMD5Update(KQMD5_CTX* ctx, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const size_t piece = length < kMaxUpdatePiece ? length : kMaxUpdatePiece;
    KQMD5Update0(ctx, p, static_cast<uint32_t>(piece));
    p += piece;
    length -= piece;
  }
  return 0;
}

int KQMD5Complete(KQMD5_CTX* ctx, char separator, char* out, size_t /*outSize*/) {
  memset(out, 0, KQMD5_TEXT_SIZE);
  unsigned char bits[8];
  store32(bits, ctx->count[0]);
  store32(bits + 4, ctx->count[1]);
  const size_t index = (ctx->count[0] >> 3) & 0x3F;
  const size_t padLen = index < kLengthOffset ? kLengthOffset - index : kLengthOffset + kBlockSize - index;
  KQMD5Update0(ctx, PADDING, static_cast<uint32_t>(padLen));
  KQMD5Update0(ctx, bits, sizeof bits);

  unsigned char digest[16];
  for (int i = 0; i < 4; ++i) store32(digest + 4 * i, ctx->state[i]);
  memset(ctx, 0, sizeof *ctx);

  writeHalf(digest, out);
  out[kSeparatorPosition] = separator;
  writeHalf(digest + 8, out + kSeparatorPosition + 1);
  return 0;
}

void KQMD5DeleteContext(KQMD5_CTX* ctx) { free(ctx); }

}  // extern "C"
