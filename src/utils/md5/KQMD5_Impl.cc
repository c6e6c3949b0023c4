// The built-in MD5, its HMAC, text and partial contexts.
#include "KQMD5_Impl.h"

#include <memory>

#include "KQDigestText.h"
#include "KQException.h"
#include "KQHmac.h"
#include "KQStringConversion.h"
#include "kq_md5_core.h"
#include "kqos.h"

namespace {

// Both the digest text and the saved-state text have two groups.
const int kTextGroups = 2;
const int kMD5StateWords = 4;
// The two accepted lengths of a saved-state text.
const int kStateTextLength = 2 * kq_md5_core::kGroupChars;
const int kStateTextWithSeparatorLength = kStateTextLength + 1;

// Lets OwnedContext free a context through KQMD5_DeleteContext, which pairs with the kq_malloc in
// KQMD5_CreateContext.
struct ContextDeleter {
  void operator()(KQMD5_CTX* ctx) const { KQMD5_Impl::KQMD5_DeleteContext(ctx); }
};
typedef std::unique_ptr<KQMD5_CTX, ContextDeleter> OwnedContext;

// The built-in MD5 for HMAC.
struct Hasher {
  // Hasher keeps one context inline and offers it as start, add and end. kDigestSize gives the
  // 16-byte output length next to them.
  static constexpr int kDigestSize = KQMD5_Impl::kDigestSize;
  KQMD5_CTX ctx;
  void start() { KQMD5_Impl::KQMD5_Init(&ctx); }
  void add(const unsigned char* data, unsigned int length) { KQMD5_Impl::KQMD5_Update(&ctx, data, length); }
  int end(unsigned char* digest) { return KQMD5_Impl::KQMD5_Final(digest, &ctx); }
};

// Refuses a partial-context argument; trace is the call with its arguments.
[[noreturn]] void throwParameter(long line, const char* call, const char* argument) {
  // Builds a parameter failure whose trace names the call and its argument, then throws it logged
  // with the caller's line.
  KQParameterException failure(0);
  failure.addTrace("KQMD5_Impl::%s(%s)", call, KQStringConversion::toString(argument));
  KQThrowLogged(failure, __FILE__, line);
}

}  // namespace

char KQMD5_Impl::Map_(int index) {
  // A value outside 0 to kCharMask gives NUL instead of indexing past the alphabet.
  if (index < 0 || index > static_cast<int>(kq_md5_core::kCharMask)) return 0;
  return kq_md5_core::kTextAlphabet[index];
}

int KQMD5_Impl::UnMap_(char character) { return kq_md5_core::textDigitValue(character); }

KQMD5_CTX* KQMD5_Impl::KQMD5_Init(KQMD5_CTX* ctx) {
  kq_md5_core::init(ctx);
  return ctx;
}

void KQMD5_Impl::KQMD5_Transform(uint32_t state[4], const unsigned char block[64]) {
  kq_md5_core::transform(state, block, 1);
}

void KQMD5_Impl::KQ_Encode(unsigned char* out, const uint32_t* words, unsigned int length) {
  // Only whole 4-byte words are written. A length of 16 stores words 0 to 3 at bytes 0, 4, 8 and
  // 12, and with a length of 18 the last two bytes are left untouched.
  for (unsigned int i = 0; i + 4 <= length; i += 4) kq_md5_core::store32le(out + i, words[i / 4]);
}

void KQMD5_Impl::KQ_Decode(uint32_t* words, const unsigned char* in, unsigned int length) {
  // Only whole 4-byte groups are read. Each group becomes one word, so 16 bytes fill words 0 to 3.
  for (unsigned int i = 0; i + 4 <= length; i += 4) words[i / 4] = kq_md5_core::load32le(in + i);
}

KQMD5_CTX* KQMD5_Impl::KQMD5_CreateContext() {
  KQMD5_CTX* ctx = static_cast<KQMD5_CTX*>(kq_malloc(sizeof(KQMD5_CTX)));
  // A failed allocation returns null instead of throwing, so callers must check the result.
  if (ctx == nullptr) return nullptr;
  return KQMD5_Init(ctx);
}

int KQMD5_Impl::KQMD5_Update(KQMD5_CTX* ctx, const void* data, unsigned int length) {
  kq_md5_core::update(ctx, static_cast<const unsigned char*>(data), length);
  return 0;
}

int KQMD5_Impl::KQMD5_Pad(KQMD5_CTX* ctx) {
  kq_md5_core::pad(ctx);
  return 0;
}

int KQMD5_Impl::KQMD5_Final(unsigned char digest[16], KQMD5_CTX* ctx) {
  kq_md5_core::finish(ctx, digest);
  return 0;
}

int KQMD5_Impl::KQMD5_ToString(const unsigned char* digest, char* out, int outLength, char separator) {
  // Each refusal is thrown before anything is written to out.
  if (out == nullptr) KQ_THROW_LOGGED(kq_digest_text::internalFailure("inBuf is NULL."));
  if (digest == nullptr) KQ_THROW_LOGGED(kq_digest_text::internalFailure("inRawMD5 is NULL."));
  if (outLength < kq_digest_text::neededSize(kTextGroups, separator)) {
    KQ_THROW_LOGGED(kq_digest_text::internalFailure("inBufLen < vMD5Len."));
  }
  kq_digest_text::write(digest, kTextGroups, separator, out);
  return 0;
}

int KQMD5_Impl::KQMD5_Complete(KQMD5_CTX* ctx, char separator, char* out, int outLength) {
  unsigned char digest[kDigestSize];
  // Final comes first because the text is made from the finished digest.
  KQMD5_Final(digest, ctx);
  return KQMD5_ToString(digest, out, outLength, separator);
}

int KQMD5_Impl::KQMD5_DeleteContext(KQMD5_CTX* ctx) {
  kq_free(ctx);
  return 0;
}

int KQMD5_Impl::KQMD5_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                           unsigned char out[16]) {
  Hasher hasher;
  return kq_hmac::compute(hasher, data, dataLength, key, keyLength, out);
}

int KQMD5_Impl::KQMD5_ContextToRawMD5(unsigned char out[16], const KQMD5_CTX* ctx) {
  // This writes the running state, not a finished digest. No padding or length is added and ctx is
  // only read, so the context can still be updated.
  KQ_Encode(out, ctx->state, kDigestSize);
  return 0;
}

void KQMD5_Impl::convert16ByteArrayToStateArray(const unsigned char bytes[16], KQMD5_CTX* ctx) {
  if (ctx == nullptr) return;
  KQ_Decode(ctx->state, bytes, kDigestSize);
}

void KQMD5_Impl::stringToStateArray(const char* text, KQMD5_CTX* ctx) {
  if (ctx == nullptr) return;
  // The state arrives from a cluster: nothing of it is trusted.
  if (text == nullptr) throwParameter(__LINE__, "stringToStateArray", text);
  // Only 26 or 27 characters are accepted. Any other length, the empty text included, is refused
  // before parsing.
  const size_t length = kq_strlen(text);
  if (length != static_cast<size_t>(kStateTextLength) && length != static_cast<size_t>(kStateTextWithSeparatorLength)) {
    throwParameter(__LINE__, "stringToStateArray", text);
  }
  // In the longer form the character after the first group is a separator,
  // whatever it is.
  const size_t secondGroup =
      length == static_cast<size_t>(kStateTextLength) ? kq_md5_core::kGroupChars : kq_md5_core::kGroupChars + 1;
  // low is read from the first group and high from the second. If either read fails, the whole
  // text is refused before ctx is touched.
  uint64_t low = 0;
  uint64_t high = 0;
  if (!kq_md5_core::readTextGroup(text, &low) || !kq_md5_core::readTextGroup(text + secondGroup, &high)) {
    throwParameter(__LINE__, "stringToStateArray", text);
  }
  const uint64_t words[kMD5StateWords / 2] = {low, high};
  // Each 64-bit group holds two state words, low half first. state[0] and state[1] are the low and
  // high 32 bits of low, and state[2] and state[3] are those of high; for i = 3 the word is
  // words[1] >> 32.
  for (int i = 0; i < kMD5StateWords; ++i) {
    ctx->state[i] = static_cast<uint32_t>(words[i / 2] >> (32 * (i % 2)));
  }
}

KQMD5_CTX* KQMD5_Impl::KQMD5_CreatePartialContext(const char* stateText, KQLong processed, int blockSize) {
  // blockSize is only checked to be positive, before any allocation.
  if (blockSize <= 0) throwParameter(__LINE__, "KQMD5_CreatePartialContext", KQStringConversion::toString(blockSize));
  // The context is owned here until release, so a throw from stringToStateArray frees it.
  OwnedContext ctx(KQMD5_CreateContext());
  if (!ctx) return nullptr;
  stringToStateArray(stateText, ctx.get());
  // The count the steps of blockSize bytes and the remainder add up to:
  // 8 x processed, modulo 2^64 like the two count words themselves.
  const uint64_t bits = static_cast<uint64_t>(processed) << 3;
  // count[0] takes the low 32 bits and count[1] the high 32 bits. For example, 128 processed bytes
  // give bits 1024, so count[0] is 1024 and count[1] is 0.
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);
  // release passes ownership to the caller, who frees the context with KQMD5_DeleteContext.
  return ctx.release();
}
