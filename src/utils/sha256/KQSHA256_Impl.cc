// The built-in SHA-256, its HMAC, text, partial contexts and dummy addresses.
#include "KQSHA256_Impl.h"

#include <memory>

#include "../md5/KQDigestText.h"
#include "../md5/KQDummySeed.h"
#include "../md5/KQHmac.h"
#include "KQException.h"
#include "KQMD5_Impl.h"
#include "KQSHA256Blocks.h"
#include "KQStringConversion.h"
#include "kqos.h"

namespace {

using kq_sha256_blocks::kBlockSize;
using kq_sha256_blocks::kStateWords;

static_assert(sizeof(SHA256Context) == 116, "the context keeps its 116-byte layout");

// Reset copies these into the state, so every message starts from them.
const uint32_t kInitialHash[kStateWords] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                            0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
const int kSHA256TextGroups = 4;
// Where the bit length goes in the last block.
const int kBitLengthOffset = 56;
const int kBitsPerByte = 8;

// Enough for the digits of any int in base 2 plus the terminating zero.
const int kItoaBufferSize = 32;
// A base outside 2 to 16 makes itoa return an empty string.
const int kMinBase = 2;
const int kMaxBase = 16;
const char kItoaDigits[] = "0123456789abcdef";
const int kHexDigitsPerByte = 2;

// Lets unique_ptr own a context, so an early return or exception between creation and release
// frees it through KQSHA256_DeleteContext.
struct SHA256ContextDeleter {
  void operator()(SHA256Context* ctx) const { KQSHA256_Impl::KQSHA256_DeleteContext(ctx); }
};
typedef std::unique_ptr<SHA256Context, SHA256ContextDeleter> OwnedSHA256Context;

void store32be(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t load32be(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The 64-bit bit count is split into two 32-bit halves. For example, 2^32 + 8 bits gives
// lengthHigh 1 and lengthLow 8.
uint64_t bitLength(const SHA256Context* ctx) { return (uint64_t(ctx->lengthHigh) << 32) | ctx->lengthLow; }

void setBitLength(SHA256Context* ctx, uint64_t bits) {
  ctx->lengthLow = static_cast<uint32_t>(bits);
  ctx->lengthHigh = static_cast<uint32_t>(bits >> 32);
}

// Adds count bytes (at most what the block still holds) to the block.
void fillBlock(SHA256Context* ctx, const unsigned char* data, size_t count) {
  kq_memcpy(ctx->messageBlock + ctx->messageBlockIndex, data, count);
  ctx->messageBlockIndex = static_cast<int16_t>(ctx->messageBlockIndex + count);
  // A full block is compressed at once, which resets messageBlockIndex to 0.
  if (static_cast<size_t>(ctx->messageBlockIndex) == kBlockSize) KQSHA256_Impl::KQSHA256ProcessMessageBlock(ctx);
}

// Hashes count bytes into the context, whole blocks straight from data.
void absorb(SHA256Context* ctx, const unsigned char* data, size_t count) {
  // Tops up a partly filled block first. For example, with 10 bytes buffered and 100 coming in, 54
  // complete and compress the block, and the remaining 46 go into the now-empty buffer.
  if (ctx->messageBlockIndex != 0) {
    const size_t room = kBlockSize - static_cast<size_t>(ctx->messageBlockIndex);
    const size_t piece = count < room ? count : room;
    fillBlock(ctx, data, piece);
    data += piece;
    count -= piece;
  }
  // Whole blocks skip the buffer and reach process in one call, so the SHA-extension path can run
  // many blocks at once.
  const size_t whole = count / kBlockSize;
  if (whole > 0) {
    kq_sha256_blocks::process(ctx->intermediateHash, data, whole);
    data += whole * kBlockSize;
    count -= whole * kBlockSize;
  }
  if (count > 0) fillBlock(ctx, data, count);
}

// The built-in SHA-256 for HMAC.
struct SHA256Hasher {
  static constexpr int kDigestSize = KQSHA256_Impl::kDigestSize;
  explicit SHA256Hasher(uint32_t* scratch) : scratch(scratch) {}
  SHA256Context ctx;
  uint32_t* scratch;
  void start() { KQSHA256_Impl::KQSHA256_Reset(&ctx); }
  void add(const unsigned char* data, unsigned int length) {
    KQSHA256_Impl::KQSHA256_Input(&ctx, data, length, scratch);
  }
  int end(unsigned char* digest) { return KQSHA256_Impl::KQSHA256Result(&ctx, digest); }
};

// Throws a KQParameterException whose trace names the rejected argument. line is the caller's
// line.
[[noreturn]] void throwPartialContextParameter(long line, const char* argument) {
  KQParameterException failure(0);
  failure.addTrace("KQSHA256_Impl::KQSHA256_CreatePartialContext(%s)", argument);
  KQThrowLogged(failure, __FILE__, line);
}

}  // namespace

char KQSHA256_Impl::Map_(int index) { return KQMD5_Impl::Map_(index); }

int KQSHA256_Impl::UnMap_(char character) { return KQMD5_Impl::UnMap_(character); }

// Returns -1 for a null context and 0 otherwise. It clears computed and errorState, so a finalized
// or failed context can be reused.
int KQSHA256_Impl::KQSHA256_Reset(SHA256Context* ctx) {
  if (ctx == nullptr) return -1;
  for (int i = 0; i < kStateWords; ++i) ctx->intermediateHash[i] = kInitialHash[i];
  ctx->lengthLow = ctx->lengthHigh = 0;
  ctx->messageBlockIndex = 0;
  ctx->computed = 0;
  ctx->errorState = kGood;
  return 0;
}

void KQSHA256_Impl::KQSHA256ProcessMessageBlock(SHA256Context* ctx) {
  kq_sha256_blocks::process(ctx->intermediateHash, ctx->messageBlock, 1);
  ctx->messageBlockIndex = 0;
}

// Returns 0 for empty input before any other check, and 1 for a null context or null data. A
// finalized context gets kInputAfterFinal, also recorded in errorState, and a stored error is
// returned unchanged. After an overflow this call still returns 0, and kMessageTooLong shows up in
// later calls and in KQSHA256Result.
int KQSHA256_Impl::KQSHA256_Input(SHA256Context* ctx, const void* data, unsigned int length, uint32_t* scratch) {
  if (length == 0) return 0;
  if (ctx == nullptr || data == nullptr) return 1;
  if (ctx->computed) {
    ctx->errorState = kInputAfterFinal;
    return kInputAfterFinal;
  }
  if (ctx->errorState != kGood) return ctx->errorState;

  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  const uint64_t bits = bitLength(ctx);
  // Bytes that fit before the bit length passes 2^64 - 1; the byte that
  // would pass it is stored, and the input stops there.
  const uint64_t room = (UINT64_MAX - bits) / kBitsPerByte;
  const bool overflows = length > room;
  const size_t taken = overflows ? static_cast<size_t>(room) : length;
  absorb(ctx, bytes, taken);
  uint64_t newBits = bits + uint64_t(taken) * kBitsPerByte;
  if (overflows) {
    fillBlock(ctx, bytes + taken, 1);
    newBits += kBitsPerByte;
    ctx->errorState = kMessageTooLong;
  }
  // scratch receives the low 32 bits of the new bit length minus 8. For example, 3 bytes from an
  // empty context give newBits 24, so scratch is 16.
  if (scratch != nullptr) *scratch = static_cast<uint32_t>(newBits - kBitsPerByte);
  setBitLength(ctx, newBits);
  return 0;
}

// Puts the pad byte after the data, zero-fills up to offset 56 and writes the 64-bit bit length
// big-endian into the last 8 bytes. If the pad lands at offset 56 or later there is no room for
// the length: that block is zero-filled and compressed, and the length goes into a fresh block.
// For example, with 60 bytes buffered, the pad sits at 60 and two blocks are compressed.
void KQSHA256_Impl::KQSHA256PadMessage(SHA256Context* ctx, unsigned char padByte) {
  ctx->messageBlock[ctx->messageBlockIndex++] = padByte;
  if (ctx->messageBlockIndex > kBitLengthOffset) {
    kq_memset(ctx->messageBlock + ctx->messageBlockIndex, 0, kBlockSize - ctx->messageBlockIndex);
    KQSHA256ProcessMessageBlock(ctx);
  }
  kq_memset(ctx->messageBlock + ctx->messageBlockIndex, 0, kBitLengthOffset - ctx->messageBlockIndex);
  store32be(ctx->messageBlock + kBitLengthOffset, ctx->lengthHigh);
  store32be(ctx->messageBlock + kBitLengthOffset + 4, ctx->lengthLow);
  KQSHA256ProcessMessageBlock(ctx);
}

// Clears the buffer and the bit length once padding is done and sets computed. Further input is
// then refused, and KQSHA256Result reads the state without padding again.
void KQSHA256_Impl::KQSHA256Finalize(SHA256Context* ctx, unsigned char padByte) {
  KQSHA256PadMessage(ctx, padByte);
  kq_memset(ctx->messageBlock, 0, kBlockSize);
  ctx->lengthLow = ctx->lengthHigh = 0;
  ctx->computed = 1;
}

// Pads only on the first successful call, so later calls return the same digest from the kept
// state. A recorded error is returned and the digest is left untouched.
int KQSHA256_Impl::KQSHA256Result(SHA256Context* ctx, unsigned char* digest) {
  if (ctx == nullptr || digest == nullptr) return 1;
  if (ctx->errorState != kGood) return ctx->errorState;
  if (!ctx->computed) KQSHA256Finalize(ctx, kPadByte);
  for (int i = 0; i < kStateWords; ++i) store32be(digest + 4 * i, ctx->intermediateHash[i]);
  return 0;
}

// If kq_malloc returns null, Reset returns -1 and the null pointer is passed on to the caller.
SHA256Context* KQSHA256_Impl::KQSHA256_CreateContext() {
  SHA256Context* ctx = static_cast<SHA256Context*>(kq_malloc(sizeof(SHA256Context)));
  KQSHA256_Reset(ctx);
  return ctx;
}

int KQSHA256_Impl::KQSHA256_Update(SHA256Context* ctx, const void* data, unsigned int length, uint32_t* scratch) {
  return KQSHA256_Input(ctx, data, length, scratch);
}

int KQSHA256_Impl::KQSHA256_Final(unsigned char digest[32], SHA256Context* ctx) { return KQSHA256Result(ctx, digest); }

// Throws instead of returning on a null argument or a buffer too small. The needed size comes from
// neededSize and depends on whether a separator is written.
int KQSHA256_Impl::KQSHA256_ToString(const unsigned char* digest, char* out, int outLength, char separator) {
  if (out == nullptr) KQ_THROW_LOGGED(kq_digest_text::internalFailure("inBuf is NULL."));
  if (digest == nullptr) KQ_THROW_LOGGED(kq_digest_text::internalFailure(nullptr));
  if (outLength < kq_digest_text::neededSize(kSHA256TextGroups, separator)) {
    KQ_THROW_LOGGED(kq_digest_text::internalFailure(nullptr));
  }
  kq_digest_text::write(digest, kSHA256TextGroups, separator, out);
  return 0;
}

int KQSHA256_Impl::KQSHA256_Complete(SHA256Context* ctx, char separator, char* out, int outLength) {
  // The zeroed start gives formatting defined bytes even when Final fails.
  unsigned char digest[kDigestSize] = {0};
  const int result = KQSHA256_Final(digest, ctx);
  KQSHA256_ToString(digest, out, outLength, separator);
  if (result != 0) {
    // No digest to show: a text of the zero-filled buffer would pass for one.
    kq_memset(out, 0, static_cast<size_t>(kq_digest_text::neededSize(kSHA256TextGroups, separator)));
  }
  return result;
}

// Frees with kq_free, matching the kq_malloc in KQSHA256_CreateContext, and returns nullptr.
void* KQSHA256_Impl::KQSHA256_DeleteContext(SHA256Context* ctx) {
  kq_free(ctx);
  return nullptr;
}

// The HMAC construction is in kq_hmac::compute. SHA256Hasher only supplies the hash steps.
int KQSHA256_Impl::KQSHA256_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                                 unsigned char out[32], uint32_t* scratch) {
  SHA256Hasher hasher(scratch);
  return kq_hmac::compute(hasher, data, dataLength, key, keyLength, out);
}

// Copies the state big-endian without padding, so for an unfinished context this is the chaining
// value, not a digest. It is the byte layout KQSHA256_CreatePartialContext reads back.
int KQSHA256_Impl::KQSHA256_ContextToRawSHA256(unsigned char out[32], const SHA256Context* ctx) {
  for (int i = 0; i < kStateWords; ++i) store32be(out + 4 * i, ctx->intermediateHash[i]);
  return 0;
}

void KQSHA256_Impl::stringToStateArray(const char*, SHA256Context*) {}

void KQSHA256_Impl::convert16ByteArrayToStateArray(const unsigned char*, SHA256Context*) {}

// Rebuilds a context from 32 state bytes and a byte count, with an empty buffer. processed
// therefore has to cover only bytes already compressed into state, or the final bit length is
// wrong. For example, processed 128 gives a bit length of 1024.
SHA256Context* KQSHA256_Impl::KQSHA256_CreatePartialContext(const unsigned char* state, KQLong processed,
                                                            int blockSize) {
  if (state == nullptr) throwPartialContextParameter(__LINE__, "NULL,-,-");
  if (blockSize <= 0) throwPartialContextParameter(__LINE__, KQStringConversion::toString(blockSize));
  OwnedSHA256Context ctx(KQSHA256_CreateContext());
  // A failed allocation returns nullptr instead of throwing.
  if (!ctx) return nullptr;
  for (int i = 0; i < kStateWords; ++i) ctx->intermediateHash[i] = load32be(state + 4 * i);
  // The steps of blockSize bytes and the remainder add up to 8 x processed.
  setBitLength(ctx.get(), static_cast<uint64_t>(processed) * kBitsPerByte);
  return ctx.release();
}

// Writes into out the digest text of a seed that kq_dummy_seed::prepare builds with out and
// additional as arguments. KQSHA256_Complete does the formatting.
char* KQSHA256_Impl::KQSHA256_MakeDummy(char* out, int outLength, char separator, uint32_t* scratch,
                                        const char* additional) {
  char seed[kq_dummy_seed::kSeedSize];
  kq_dummy_seed::prepare(out, additional, kq_dummy_seed::kWithMessage, seed);
  OwnedSHA256Context ctx(KQSHA256_CreateContext());
  if (!ctx) return nullptr;
  KQSHA256_Input(ctx.get(), seed, static_cast<unsigned int>(kq_strlen(seed)), scratch);
  KQSHA256_Complete(ctx.get(), separator, out, outLength);
  return nullptr;
}

// Writes digits backwards from the end of one static buffer, so each call overwrites the previous
// result. A value of 0 or below gives an empty string.
char* itoa(int value, int base) {
  static char sBuffer[kItoaBufferSize];
  int i = kItoaBufferSize - 1;
  sBuffer[i] = 0;
  if (base < kMinBase || base > kMaxBase) return &sBuffer[i];
  for (; value > 0 && i > 0; value /= base) sBuffer[--i] = kItoaDigits[value % base];
  return &sBuffer[i];
}

// Pads each byte to two hex digits. For example, byte 10 gives "a" from itoa and one '0' is added,
// and byte 0 gives "" and two zeros.
void printHex(const char* label, const unsigned char* digest) {
  char hex[KQSHA256_Impl::kDigestSize * kHexDigitsPerByte + 1];
  char* next = hex;
  for (int i = 0; i < KQSHA256_Impl::kDigestSize; ++i) {
    const char* digits = itoa(digest[i], 16);
    const size_t count = kq_strlen(digits);
    for (size_t pad = count; pad < static_cast<size_t>(kHexDigitsPerByte); ++pad) *next++ = '0';
    kq_memcpy(next, digits, count);
    next += count;
  }
  *next = 0;
  kq_printf("%s: %s\n", label, hex);
}
