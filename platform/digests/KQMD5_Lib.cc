// Stand-in for the outside MD5 library: the routers' interface over libcrypto.
#include <openssl/md5.h>

#include <new>

#include "KQDigestLibInterface.h"
#include "kq_md5_core.h"

namespace {

// A partial context can only resume at a whole 64-byte block boundary, because the resumed context
// starts with no buffered bytes.
const long long kBlockSize = 64;
// The saved state with and without separator.
const size_t kStateTextLength = 2 * kq_md5_core::kGroupChars;
// The state text may carry one extra character between its two groups. Any longer text is
// rejected.
const size_t kStateTextWithSeparatorLength = kStateTextLength + 1;
const int kBitsPerByte = 8;

MD5_CTX* contextOf(void* ctx) { return static_cast<MD5_CTX*>(ctx); }

// The length of text when it is at most limit characters long, else limit + 1.
size_t boundedLength(const char* text, size_t limit) {
  // The scan reads at most limit + 1 characters. For example, with limit 5 the text "abcdefgh"
  // stops at length 6, which is enough to reject it without reading further.
  size_t length = 0;
  while (length <= limit && text[length] != 0) ++length;
  return length;
}

}  // namespace

extern "C" {

void* MD5Lib_CreateContext(void) {
  MD5_CTX* ctx = new (std::nothrow) MD5_CTX;
  if (ctx != nullptr && MD5_Init(ctx) != 1) {
    delete ctx;
    ctx = nullptr;
  }
  return ctx;
}

void* MD5Lib_CreatePartialContext(const char* stateText, long long processed) {
  // The first byte count 0 is allowed and starts at the beginning; 100 is refused because it is
  // not a multiple of 64.
  if (stateText == nullptr || processed < 0 || processed % kBlockSize != 0) return nullptr;
  const size_t length = boundedLength(stateText, kStateTextWithSeparatorLength);
  if (length != kStateTextLength && length != kStateTextWithSeparatorLength) return nullptr;
  // Without a separator the second group starts at kGroupChars. With one, it starts one character
  // later, so the separator itself is skipped unread.
  const size_t secondGroup = length - kq_md5_core::kGroupChars;
  uint64_t low = 0;
  uint64_t high = 0;
  if (!kq_md5_core::readTextGroup(stateText, &low) || !kq_md5_core::readTextGroup(stateText + secondGroup, &high)) {
    return nullptr;
  }
  // Starting from an initialised context keeps the buffer fields zero; only the chaining words and
  // the bit count are overwritten below.
  MD5_CTX* ctx = contextOf(MD5Lib_CreateContext());
  if (ctx == nullptr) return nullptr;
  // The low 32 bits of each group fill the first word and the high 32 bits fill the second: low
  // gives A and B, high gives C and D.
  ctx->A = static_cast<MD5_LONG>(low);
  ctx->B = static_cast<MD5_LONG>(low >> 32);
  ctx->C = static_cast<MD5_LONG>(high);
  ctx->D = static_cast<MD5_LONG>(high >> 32);
  // Libcrypto keeps the length in bits, split across two words; 64 bytes gives 512 in Nl and 0 in
  // Nh.
  const uint64_t bits = static_cast<uint64_t>(processed) * kBitsPerByte;
  ctx->Nl = static_cast<MD5_LONG>(bits);
  ctx->Nh = static_cast<MD5_LONG>(bits >> 32);
  return ctx;
}

// Libcrypto's 1 for success becomes this interface's 0, and anything else becomes 1.
int MD5Lib_Update(void* ctx, const void* data, size_t length) {
  return MD5_Update(contextOf(ctx), data, length) == 1 ? 0 : 1;
}

int MD5Lib_Final(unsigned char* digest, void* ctx) { return MD5_Final(digest, contextOf(ctx)) == 1 ? 0 : 1; }

// A null ctx is accepted, since deleting null does nothing; the function always reports 0.
int MD5Lib_DeleteContext(void* ctx) {
  delete contextOf(ctx);
  return 0;
}

}  // extern "C"
