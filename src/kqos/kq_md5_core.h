/*
 * The computing core of MD5 (RFC 1321) and of the system's base-32 digest
 * text, as inline code. Both MD5s of the system compile it: the OS layer's
 * plain MD5 and the utilities library's own (whose digest routers also parse
 * saved states with it); neither exports it. Not a header of the OS layer's
 * interface: the utilities library and the MD5 stand-in of platform/digests
 * reach it through a private include path.
 *
 * C++ only. Pure computation: no state, safe from any thread.
 */
#ifndef KQ_MD5_CORE_H
#define KQ_MD5_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kq_md5.h"

namespace kq_md5_core {

const size_t kBlockSize = 64;
const size_t kDigestSize = 16;
// Where the bit count goes in the last block, and its size.
const size_t kLengthOffset = 56;
const size_t kBitCountSize = 8;
const uint32_t kInitA = 0x67452301u;
const uint32_t kInitB = 0xefcdab89u;
const uint32_t kInitC = 0x98badcfeu;
const uint32_t kInitD = 0x10325476u;

// The base-32 alphabet of digest texts.
const char kTextAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
// Digest bytes per text group, and the characters that render one group.
const int kGroupBytes = 8;
const int kGroupChars = 13;
const int kBitsPerChar = 5;
const unsigned kCharMask = 31;

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t load32le(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store32le(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

#define KQ_MD5_STEP_F(a, b, c, d, x, s, t) \
  a += ((d ^ (b & (c ^ d))) + (x) + (t));  \
  a = rotl(a, s) + b;
// (b & d) | (c & ~d), with the two halves added separately: they never share a
// set bit, and the sum schedules better than the OR.
#define KQ_MD5_STEP_G(a, b, c, d, x, s, t) \
  a += ((c & ~d) + (x) + (t));             \
  a += (b & d);                            \
  a = rotl(a, s) + b;
#define KQ_MD5_STEP_H(a, b, c, d, x, s, t) \
  a += ((b ^ c ^ d) + (x) + (t));          \
  a = rotl(a, s) + b;
#define KQ_MD5_STEP_I(a, b, c, d, x, s, t) \
  a += ((c ^ (b | ~d)) + (x) + (t));       \
  a = rotl(a, s) + b;

// The RFC 1321 transform of nblocks consecutive 64-byte blocks.
inline void transform(uint32_t state[4], const unsigned char* block, size_t nblocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; nblocks > 0; --nblocks, block += kBlockSize) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32le(block + 4 * i);
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    KQ_MD5_STEP_F(a, b, c, d, x[0], 7, 0xd76aa478u)
    KQ_MD5_STEP_F(d, a, b, c, x[1], 12, 0xe8c7b756u)
    KQ_MD5_STEP_F(c, d, a, b, x[2], 17, 0x242070dbu)
    KQ_MD5_STEP_F(b, c, d, a, x[3], 22, 0xc1bdceeeu)
    KQ_MD5_STEP_F(a, b, c, d, x[4], 7, 0xf57c0fafu)
    KQ_MD5_STEP_F(d, a, b, c, x[5], 12, 0x4787c62au)
    KQ_MD5_STEP_F(c, d, a, b, x[6], 17, 0xa8304613u)
    KQ_MD5_STEP_F(b, c, d, a, x[7], 22, 0xfd469501u)
    KQ_MD5_STEP_F(a, b, c, d, x[8], 7, 0x698098d8u)
    KQ_MD5_STEP_F(d, a, b, c, x[9], 12, 0x8b44f7afu)
    KQ_MD5_STEP_F(c, d, a, b, x[10], 17, 0xffff5bb1u)
    KQ_MD5_STEP_F(b, c, d, a, x[11], 22, 0x895cd7beu)
    KQ_MD5_STEP_F(a, b, c, d, x[12], 7, 0x6b901122u)
    KQ_MD5_STEP_F(d, a, b, c, x[13], 12, 0xfd987193u)
    KQ_MD5_STEP_F(c, d, a, b, x[14], 17, 0xa679438eu)
    KQ_MD5_STEP_F(b, c, d, a, x[15], 22, 0x49b40821u)

    KQ_MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562u)
    KQ_MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340u)
    KQ_MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51u)
    KQ_MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aau)
    KQ_MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105du)
    KQ_MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453u)
    KQ_MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681u)
    KQ_MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8u)
    KQ_MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6u)
    KQ_MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6u)
    KQ_MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87u)
    KQ_MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14edu)
    KQ_MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905u)
    KQ_MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8u)
    KQ_MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9u)
    KQ_MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8au)

    KQ_MD5_STEP_H(a, b, c, d, x[5], 4, 0xfffa3942u)
    KQ_MD5_STEP_H(d, a, b, c, x[8], 11, 0x8771f681u)
    KQ_MD5_STEP_H(c, d, a, b, x[11], 16, 0x6d9d6122u)
    KQ_MD5_STEP_H(b, c, d, a, x[14], 23, 0xfde5380cu)
    KQ_MD5_STEP_H(a, b, c, d, x[1], 4, 0xa4beea44u)
    KQ_MD5_STEP_H(d, a, b, c, x[4], 11, 0x4bdecfa9u)
    KQ_MD5_STEP_H(c, d, a, b, x[7], 16, 0xf6bb4b60u)
    KQ_MD5_STEP_H(b, c, d, a, x[10], 23, 0xbebfbc70u)
    KQ_MD5_STEP_H(a, b, c, d, x[13], 4, 0x289b7ec6u)
    KQ_MD5_STEP_H(d, a, b, c, x[0], 11, 0xeaa127fau)
    KQ_MD5_STEP_H(c, d, a, b, x[3], 16, 0xd4ef3085u)
    KQ_MD5_STEP_H(b, c, d, a, x[6], 23, 0x04881d05u)
    KQ_MD5_STEP_H(a, b, c, d, x[9], 4, 0xd9d4d039u)
    KQ_MD5_STEP_H(d, a, b, c, x[12], 11, 0xe6db99e5u)
    KQ_MD5_STEP_H(c, d, a, b, x[15], 16, 0x1fa27cf8u)
    KQ_MD5_STEP_H(b, c, d, a, x[2], 23, 0xc4ac5665u)

    KQ_MD5_STEP_I(a, b, c, d, x[0], 6, 0xf4292244u)
    KQ_MD5_STEP_I(d, a, b, c, x[7], 10, 0x432aff97u)
    KQ_MD5_STEP_I(c, d, a, b, x[14], 15, 0xab9423a7u)
    KQ_MD5_STEP_I(b, c, d, a, x[5], 21, 0xfc93a039u)
    KQ_MD5_STEP_I(a, b, c, d, x[12], 6, 0x655b59c3u)
    KQ_MD5_STEP_I(d, a, b, c, x[3], 10, 0x8f0ccc92u)
    KQ_MD5_STEP_I(c, d, a, b, x[10], 15, 0xffeff47du)
    KQ_MD5_STEP_I(b, c, d, a, x[1], 21, 0x85845dd1u)
    KQ_MD5_STEP_I(a, b, c, d, x[8], 6, 0x6fa87e4fu)
    KQ_MD5_STEP_I(d, a, b, c, x[15], 10, 0xfe2ce6e0u)
    KQ_MD5_STEP_I(c, d, a, b, x[6], 15, 0xa3014314u)
    KQ_MD5_STEP_I(b, c, d, a, x[13], 21, 0x4e0811a1u)
    KQ_MD5_STEP_I(a, b, c, d, x[4], 6, 0xf7537e82u)
    KQ_MD5_STEP_I(d, a, b, c, x[11], 10, 0xbd3af235u)
    KQ_MD5_STEP_I(c, d, a, b, x[2], 15, 0x2ad7d2bbu)
    KQ_MD5_STEP_I(b, c, d, a, x[9], 21, 0xeb86d391u)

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

#undef KQ_MD5_STEP_F
#undef KQ_MD5_STEP_G
#undef KQ_MD5_STEP_H
#undef KQ_MD5_STEP_I

// The RFC 1321 initial state, count 0; the buffer is left as it is.
inline void init(KQMD5_CTX* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = kInitA;
  ctx->state[1] = kInitB;
  ctx->state[2] = kInitC;
  ctx->state[3] = kInitD;
}

// The RFC 1321 update. The length enters the bit count as a 32-bit quantity:
// callers feed larger inputs in pieces.
inline void update(KQMD5_CTX* ctx, const unsigned char* data, uint32_t length) {
  size_t index = (ctx->count[0] >> 3) & (kBlockSize - 1);
  const uint32_t bits = length << 3;
  ctx->count[0] += bits;
  if (ctx->count[0] < bits) ctx->count[1]++;
  ctx->count[1] += length >> 29;

  size_t i = 0;
  const size_t partLen = kBlockSize - index;
  if (length >= partLen) {
    if (index != 0) {
      memcpy(ctx->buffer + index, data, partLen);
      transform(ctx->state, ctx->buffer, 1);
      i = partLen;
    }
    const size_t whole = (length - i) / kBlockSize;
    transform(ctx->state, data + i, whole);
    i += whole * kBlockSize;
    index = 0;
  }
  if (length > i) memcpy(ctx->buffer + index, data + i, length - i);
}

// Appends the padding: 0x80 and zeros up to kLengthOffset modulo 64.
inline void pad(KQMD5_CTX* ctx) {
  static const unsigned char kPadding[kBlockSize] = {0x80};
  const size_t index = (ctx->count[0] >> 3) & (kBlockSize - 1);
  const size_t padLen = index < kLengthOffset ? kLengthOffset - index : kLengthOffset + kBlockSize - index;
  update(ctx, kPadding, static_cast<uint32_t>(padLen));
}

// Pads, appends the bit count and writes the 16-byte digest. The context
// keeps the final state.
inline void finish(KQMD5_CTX* ctx, unsigned char digest[kDigestSize]) {
  unsigned char bits[kBitCountSize];
  store32le(bits, ctx->count[0]);
  store32le(bits + 4, ctx->count[1]);
  pad(ctx);
  update(ctx, bits, kBitCountSize);
  for (int i = 0; i < 4; ++i) store32le(digest + 4 * i, ctx->state[i]);
}

// Writes the kGroupChars characters of one text group: the kGroupBytes bytes
// read as a little-endian number, in base 32, most significant digit first
// (so the first character carries only the top 4 bits). Writes no NUL.
inline void writeTextGroup(const unsigned char* bytes, char* out) {
  uint64_t v = 0;
  for (int i = kGroupBytes - 1; i >= 0; --i) v = (v << 8) | bytes[i];
  for (int k = 0; k < kGroupChars; ++k) {
    out[k] = kTextAlphabet[(v >> (kBitsPerChar * (kGroupChars - 1 - k))) & kCharMask];
  }
}

// The value of one text character, -1 for a character outside the alphabet.
inline int textDigitValue(char character) {
  const int kDecimalDigits = 10;
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'V') return character - 'A' + kDecimalDigits;
  return -1;
}

// Reads the kGroupChars characters at text as one group, the inverse of
// writeTextGroup. False when a character is outside the alphabet or the first
// one is above 'F' (its value would not fit in 64 bits); stops at the first
// such character, so a shorter NUL-terminated text is refused safely.
inline bool readTextGroup(const char* text, uint64_t* value) {
  const int kTopFirstDigit = 15;
  uint64_t v = 0;
  for (int k = 0; k < kGroupChars; ++k) {
    const int digit = textDigitValue(text[k]);
    if (digit < 0 || (k == 0 && digit > kTopFirstDigit)) return false;
    v = (v << kBitsPerChar) | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

}  // namespace kq_md5_core

#endif
