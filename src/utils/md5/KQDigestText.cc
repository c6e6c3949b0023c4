// The base-32 digest text shared by MD5 and SHA-256.
#include "KQDigestText.h"

#include "kq_md5_core.h"
#include "kqos.h"

namespace kq_digest_text {

int neededSize(int groupCount, char separator) {
  // Two groups with a separator need 2 * kGroupChars + 2 bytes: one for the separator and one for
  // the NUL.
  return groupCount * kq_md5_core::kGroupChars + (separator != 0 ? 1 : 0) + 1;
}

void write(const unsigned char* digest, int groupCount, char separator, char* out) {
  // The zeroed buffer already holds the terminating NUL after the last group.
  kq_memset(out, 0, static_cast<size_t>(neededSize(groupCount, separator)));
  char* next = out;
  for (int g = 0; g < groupCount; ++g) {
    kq_md5_core::writeTextGroup(digest + g * kq_md5_core::kGroupBytes, next);
    next += kq_md5_core::kGroupChars;
    // Only the first group is followed by the separator: four groups give G0, separator, G1, G2,
    // G3.
    if (g == 0 && separator != 0) *next++ = separator;
  }
}

KQSDKInternalException internalFailure(const char* message) {
  KQSDKInternalException failure(0);
  if (message != nullptr) failure.SetMessage("%s", message);
  return failure;
}

}  // namespace kq_digest_text
