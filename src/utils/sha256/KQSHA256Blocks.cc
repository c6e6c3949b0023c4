// The SHA-256 compression, portable and with the x86 SHA extensions.
#include "KQSHA256Blocks.h"

#if defined(__x86_64__) || defined(__i386__)
// Defined only on x86 builds. It selects the SHA-extension code and its cpuid probe below instead
// of the fallbacks.
#define KQ_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kq_sha256_blocks {

namespace {

const int kRounds = 64;
const int kBlockWords = 16;

// One constant per round, added into t1 in portable and four at a time into msg in shaExtensions.
const uint32_t K[kRounds] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

// n is always between 2 and 25 here, so neither shift reaches 32.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The first byte becomes the most significant, because message words are big-endian.
inline uint32_t load32be(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t bigSigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t bigSigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t smallSigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t smallSigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
// Takes y's bits where x is set and z's bits elsewhere. It needs three operations instead of (x &
// y) ^ (~x & z).
inline uint32_t choose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Each bit is set when at least two of x, y and z have it set.
inline uint32_t majority(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }

BlocksFunction chooseBest() { return hasShaExtensions() ? shaExtensions : portable; }

}  // namespace

// Expands each block's 16 big-endian words into 64 schedule words, runs 64 rounds on copies of the
// state, then adds the copies back. With nblocks 0 the state is left unchanged. All sums wrap
// modulo 2^32 through uint32_t.
void portable(uint32_t state[kStateWords], const unsigned char* data, size_t nblocks) {
  for (; nblocks > 0; --nblocks, data += kBlockSize) {
    uint32_t w[kRounds];
    for (int t = 0; t < kBlockWords; ++t) w[t] = load32be(data + 4 * t);
    for (int t = kBlockWords; t < kRounds; ++t) {
      // For example, w[16] uses w[14], w[9], w[1] and w[0].
      w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < kRounds; ++t) {
      const uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + K[t] + w[t];
      const uint32_t t2 = bigSigma0(a) + majority(a, b, c);
      // Each working variable moves one place down, and only a and e take new values.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The feed-forward: a block's result is added to the state it started from, not stored in its
    // place.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef KQ_SHA256_X86

// Requires SSE4.1 and SSSE3 from leaf 1 before asking leaf 7 for the SHA bit, because
// shaExtensions also uses _mm_shuffle_epi8, _mm_alignr_epi8 and _mm_blend_epi16. A leaf cpuid
// cannot answer gives false.
bool hasShaExtensions() {
  // Asks the processor directly: safe before any run-time library has probed
  // it, and the same with every compiler.
  const unsigned int kSse41 = 1u << 19, kSsse3 = 1u << 9, kSha = 1u << 29;
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & (kSse41 | kSsse3)) != (kSse41 | kSsse3)) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & kSha) != 0;
}

// Keeps the state, across all blocks, in the two register orders sha256rnds2 takes, ABEF and CDGH.
// It converts back to H0 to H7 only after the last block.
__attribute__((target("sha,sse4.1"))) void shaExtensions(uint32_t state[kStateWords], const unsigned char* data,
                                                         size_t nblocks) {
  // Reverses the bytes of each 32-bit word: message words are big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // Reorders the lanes of state[0..3] and state[4..7] so that the alignr and the blend can form
  // abef and cdgh.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; nblocks > 0; --nblocks, data += kBlockSize) {
    const __m128i abefSaved = abef;
    const __m128i cdghSaved = cdgh;
    // w[i % 4] holds the message words of rounds 4i to 4i+3: loaded for the
    // first four groups, then each computed one group ahead of its use.
    __m128i w[4];
    const int kGroups = kRounds / 4;
#pragma GCC unroll 16
    // Each group is four rounds. sha256rnds2 does two, so it runs once on msg and once on msg's
    // upper half, which the 0x0E shuffle moves down.
    for (int i = 0; i < kGroups; ++i) {
      if (i < 4) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
      }
      const __m128i msg = _mm_add_epi32(w[i % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K[4 * i])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
      // sha256msg1 starts a group's schedule words three groups ahead, for i from 1 to 12. The
      // alignr add and sha256msg2 finish them one group ahead, for i from 3 to 14. For example,
      // group 4 is started at i = 1 and finished at i = 3, so nothing is computed past group 15.
      if (i >= 3 && i < kGroups - 1) {
        __m128i& next = w[(i + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[i % 4], w[(i + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, w[i % 4]);
      }
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(msg, 0x0E));
      if (i >= 1 && i < kGroups - 3) w[(i + 3) % 4] = _mm_sha256msg1_epu32(w[(i + 3) % 4], w[i % 4]);
    }
    // Adds the block's starting state, the same feed-forward portable does.
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }

  // Undoes the lane reordering so the state is stored back in H0 to H7 order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#else

// Off x86, process always picks portable.
bool hasShaExtensions() { return false; }

// Forwards to portable, so a direct call still hashes correctly.
void shaExtensions(uint32_t state[kStateWords], const unsigned char* data, size_t nblocks) {
  portable(state, data, nblocks);
}

#endif

// The static local is initialized once, on the first call, and C++11 makes that initialization
// thread-safe. The cpuid probe therefore runs once per process.
void process(uint32_t state[kStateWords], const unsigned char* data, size_t nblocks) {
  static const BlocksFunction best = chooseBest();
  best(state, data, nblocks);
}

}  // namespace kq_sha256_blocks
