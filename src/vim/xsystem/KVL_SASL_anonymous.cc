/*
 * Implements the ANONYMOUS SASL mechanism. The first token must name the mechanism. After that, a
 * non-empty trace token is stored and the pool is authenticated with no user name or password.
 */
#include "KVL_SASL_anonymous.h"

#include <cstring>

const char KVL_SASL_anonymous::sName[] = "ANONYMOUS";

KVL_SASL_anonymous::KVL_SASL_anonymous(KVL_XSystem* xsystem)
    : KVL_SASL_Mechanism(xsystem, sName, "KVL_SASL_anonymous"),
      mState(kExpectName),
      mTrace(),
      mAuthenticationIdentity() {
  static_assert(sizeof kAnonymousIdentity <= sizeof mAuthenticationIdentity, "the identity fits");
  std::memcpy(mAuthenticationIdentity, kAnonymousIdentity, sizeof kAnonymousIdentity);
}

KVL_SASL_anonymous::~KVL_SASL_anonymous() {}

int KVL_SASL_anonymous::processTokenList(const char* data, int64_t length, int64_t* reply) {
  // Bytes past kConsideredBytes are dropped before any token is read. For example, a 300-byte
  // buffer is processed as its first 255 bytes.
  return processTokens(data, length < kConsideredBytes ? length : kConsideredBytes, reply);
}

void KVL_SASL_anonymous::acceptToken(const char* token, int64_t tokenLength) {
  if (mState == kExpectName) {
    if (isMechanismName(token)) {
      mState = kExpectTrace;
    } else {
      fail();
    }
  } else if (tokenLength > 0 && storeText(mTrace, token, tokenLength)) {
    mStatus = authenticateToCluster();
  } else {
    fail();
  }
}

int KVL_SASL_anonymous::authenticateToCluster() { return authenticatePool(nullptr, nullptr); }
