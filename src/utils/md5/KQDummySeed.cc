// The UUID text behind dummy content addresses.
#include "KQDummySeed.h"

#include <errno.h>

#include "KQDigestText.h"
#include "KQException.h"
#include "kq_uuid.h"
#include "kqos.h"

namespace kq_dummy_seed {

void prepare(char* out, const char* additional, Reporting reporting, char (&seed)[kSeedSize]) {
  if (out == nullptr) {
    // A NULL out is refused before anything is written; kAsAssertion callers report it through the
    // assertion service.
    if (reporting == kAsAssertion) KQSDKInternalException::Throw(__FILE__, __LINE__, "inBuf");
    KQ_THROW_LOGGED(kq_digest_text::internalFailure("outBuf is NULL."));
  }
  // out is emptied first, so it stays empty whatever fails later.
  out[0] = 0;

  kq_uuid_t uuid;
  kq_uuid_create(&uuid);
  char* uuidText = nullptr;
  if (kq_uuid_to_string(&uuid, &uuidText) <= 0 || uuidText == nullptr) {
    // The UUID text is freed on this failure path as well as on success.
    kq_uuid_string_free(&uuidText);
    KQOutOfMemException failure(ENOMEM);
    KQ_THROW_LOGGED(failure);
  }
  // The UUID text never outgrows its own buffer, which the seed can hold.
  static_assert(KQ_UUID_STRING_BUFFER <= kSeedSize, "a UUID text fits the seed");
  const size_t uuidLength = kq_strlen(uuidText);
  // The length plus one copies the NUL too, so seed is a complete text before anything is
  // appended.
  kq_memcpy(seed, uuidText, uuidLength + 1);
  kq_uuid_string_free(&uuidText);

  if (additional == nullptr) return;
  // The combined length must leave room for the NUL: with kSeedSize 256, a UUID text of 36
  // characters allows at most 219 additional characters.
  if (uuidLength + kq_strlen(additional) >= static_cast<size_t>(kSeedSize)) {
    // seed is emptied so that no partial seed is left behind when the call throws.
    seed[0] = 0;
    if (reporting == kAsAssertion) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "kq_strlen(vGuid) + kq_strlen(inAdditional) < sizeof(vGuid)");
    }
    KQ_THROW_LOGGED(kq_digest_text::internalFailure("vGuid len + inAdditional is >= sizeof vGuid."));
  }
  kq_strcat(seed, additional);
}

}  // namespace kq_dummy_seed
